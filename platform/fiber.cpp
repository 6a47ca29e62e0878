#include "platform/fiber.h"

#include <cstdint>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VASK_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASK_FIBER_ASAN 1
#endif
#endif
#if defined(VASK_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace vask::platform {

namespace {
thread_local Fiber* currentFiber = nullptr;
}  // namespace

struct Fiber::Impl {
    ucontext_t self{};
    ucontext_t caller{};
    void* mapping = nullptr;
    std::size_t mappingBytes = 0;
    char* stackLow = nullptr;  // lowest usable address (above the guard page)
    std::size_t stackBytes = 0;
    // The address sanitizer's view of the two stacks (see the switch points).
    void* fiberFakeStack = nullptr;
    void* callerFakeStack = nullptr;
    const void* callerLow = nullptr;
    std::size_t callerBytes = 0;

    ~Impl() {
        if (mapping) ::munmap(mapping, mappingBytes);
    }

    // Caller side: into the fiber and, once it switches out, back.
    void enter() {
#if defined(VASK_FIBER_ASAN)
        __sanitizer_start_switch_fiber(&callerFakeStack, stackLow, stackBytes);
#endif
        swapcontext(&caller, &self);
#if defined(VASK_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(callerFakeStack, nullptr, nullptr);
#endif
    }
    // Fiber side: out to the caller and, once resumed, back.
    void leave() {
#if defined(VASK_FIBER_ASAN)
        __sanitizer_start_switch_fiber(&fiberFakeStack, callerLow, callerBytes);
#endif
        swapcontext(&self, &caller);
        arrived();
    }
    // Fiber side, after every switch in: which stack the resumer runs on.
    void arrived() {
#if defined(VASK_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(fiberFakeStack, &callerLow, &callerBytes);
#endif
    }
    static void run(Fiber& fiber);

    // getcontext returns twice in principle: kept apart from code with locals.
    [[gnu::noinline]] bool prepareContext() {
        if (getcontext(&self) != 0) return false;
        self.uc_stack.ss_sp = stackLow;
        self.uc_stack.ss_size = stackBytes;
        self.uc_link = nullptr;
        return true;
    }
};

namespace {
// makecontext passes int arguments only: the fiber's address in two halves.
void fiberEntry(unsigned low, unsigned high) {
    auto* fiber = reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | static_cast<std::uintptr_t>(low));
    Fiber::Impl::run(*fiber);
}
}  // namespace

void Fiber::Impl::run(Fiber& fiber) {
    fiber.impl_->arrived();
    // The entry never returns: the fiber runs one job after another, each
    // started by start(); between jobs it waits switched out.
    for (;;) {
        try {
            if (fiber.job_) fiber.job_();
        } catch (...) {
        }
        fiber.job_ = nullptr;
        fiber.running_ = false;
        fiber.active_ = false;
        fiber.impl_->leave();
    }
}

std::unique_ptr<Fiber> Fiber::create(std::size_t requestedBytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t stackBytes = (requestedBytes + page - 1) / page * page;
    auto impl = std::make_unique<Impl>();
    impl->mappingBytes = stackBytes + page;
    impl->mapping = ::mmap(nullptr, impl->mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                           -1, 0);
    if (impl->mapping == MAP_FAILED) {
        impl->mapping = nullptr;
        return nullptr;
    }
    // The lowest page stays inaccessible: an overflow faults instead of
    // writing over other memory.
    if (::mprotect(impl->mapping, page, PROT_NONE) != 0) return nullptr;
    impl->stackLow = static_cast<char*>(impl->mapping) + page;
    impl->stackBytes = stackBytes;
    if (!impl->prepareContext()) return nullptr;
    std::unique_ptr<Fiber> fiber(new Fiber(std::move(impl)));
    const auto address = reinterpret_cast<std::uintptr_t>(fiber.get());
    makecontext(&fiber->impl_->self, reinterpret_cast<void (*)()>(&fiberEntry), 2, static_cast<unsigned>(address & 0xFFFFFFFFu),
                static_cast<unsigned>(address >> 32));
    return fiber;
}

Fiber::Fiber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A fiber destroyed while its job is suspended loses that job's stack: the
// owner resumes every suspended job to its end before it lets fibers go.
Fiber::~Fiber() = default;

Fiber* Fiber::current() noexcept { return currentFiber; }

bool Fiber::switchIn() {
    Fiber* previous = currentFiber;
    resumer_ = previous;
    currentFiber = this;
    active_ = true;
    impl_->enter();
    currentFiber = previous;
    resumer_ = nullptr;
    return !running_;
}

bool Fiber::start(std::function<void()> job) {
    if (running_ || active_) return false;
    job_ = std::move(job);
    running_ = true;
    return switchIn();
}

bool Fiber::resume() {
    if (!running_ || active_) return !running_;
    return switchIn();
}

void Fiber::suspend() {
    Fiber* fiber = currentFiber;
    if (!fiber) return;
    fiber->active_ = false;
    fiber->impl_->leave();
    fiber->active_ = true;
}

}  // namespace vask::platform
