# Two entry points: `make run` builds and starts the program, `make test` builds and runs the
# whole suite. Both first install whatever Debian packages are missing (scripts/setup.sh).
.PHONY: run test setup

setup:
	bash scripts/setup.sh

run: setup
	./build/norvale

test: setup
	QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j$$(nproc)
