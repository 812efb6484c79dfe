# Shorthands for scripts/setup.sh, which installs whatever Debian packages are missing first.
.PHONY: run test bench setup

setup:
	bash scripts/setup.sh

run:
	bash scripts/setup.sh run

test:
	bash scripts/setup.sh test

bench:
	bash scripts/setup.sh bench
