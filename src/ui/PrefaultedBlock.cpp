#include "ui/PrefaultedBlock.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <utility>

struct PrefaultedBlock::Slot {
    explicit Slot(size_t size) : size(size) {}
    const size_t size;
    std::mutex lock;
    char *bytes = nullptr;  // ready, guarded by lock
    bool asked = false;     // on the filler's queue, guarded by lock
    bool dropped = false;   // the holder let go: what comes is unmapped, guarded by lock
};

char *MapFaultedIn(size_t size)
{
    void *bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return bytes == MAP_FAILED ? nullptr : static_cast<char *>(bytes);
}

namespace {

// One thread for the whole process fills the slots asked for, in turn. It is made on the first
// request and never destroyed (it may be waiting for work when the process exits).
class Filler {
public:
    static Filler *instance()
    {
        static Filler *const filler = start();
        return filler;
    }

    void ask(std::shared_ptr<PrefaultedBlock::Slot> slot)
    {
        {
            std::lock_guard hold(lock_);
            queue_.push_back(std::move(slot));
        }
        wake_.notify_one();
    }

private:
    static Filler *start()
    {
        auto *filler = new Filler;
        try {
            std::thread(&Filler::run, filler).detach();
        } catch (const std::system_error &) {
            delete filler;  // no thread: blocks are mapped where they are needed
            return nullptr;
        }
        return filler;
    }

    [[noreturn]] void run()
    {
        pthread_setname_np(pthread_self(), "store-prefault");  // for profiles and debuggers
        for (;;) {
            std::shared_ptr<PrefaultedBlock::Slot> slot;
            {
                std::unique_lock hold(lock_);
                wake_.wait(hold, [this] { return !queue_.empty(); });
                slot = std::move(queue_.front());
                queue_.pop_front();
            }
            bool wanted = false;
            {
                std::lock_guard hold(slot->lock);
                wanted = !slot->dropped;
            }
            char *bytes = wanted ? MapFaultedIn(slot->size) : nullptr;
            std::lock_guard hold(slot->lock);
            slot->asked = false;
            if (slot->dropped || slot->bytes) {
                if (bytes)
                    ::munmap(bytes, slot->size);
                continue;
            }
            slot->bytes = bytes;
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<PrefaultedBlock::Slot>> queue_;
};

}  // namespace

char *PrefaultedBlock::take()
{
    if (!slot_)
        slot_ = std::make_shared<Slot>(size_);
    char *bytes = nullptr;
    {
        std::lock_guard hold(slot_->lock);
        bytes = std::exchange(slot_->bytes, nullptr);
        if (slot_->asked)
            return bytes;
        slot_->asked = true;
    }
    if (Filler *filler = Filler::instance())
        filler->ask(slot_);
    return bytes;
}

void PrefaultedBlock::drop()
{
    if (!slot_)
        return;
    char *bytes = nullptr;
    {
        std::lock_guard hold(slot_->lock);
        slot_->dropped = true;
        bytes = std::exchange(slot_->bytes, nullptr);
    }
    if (bytes)
        ::munmap(bytes, size_);
    slot_.reset();
}

bool PrefaultedBlock::ready() const
{
    if (!slot_)
        return false;
    std::lock_guard hold(slot_->lock);
    return slot_->bytes != nullptr;
}
