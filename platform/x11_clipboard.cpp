#include "platform/x11_clipboard.h"

#include "platform/clipboard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
static constexpr unsigned long kNoAtom = 0;

namespace vask::platform {

namespace {

// How long a reader waits for the owner of the clipboard to answer.
constexpr auto kAnswerWait = std::chrono::milliseconds(500);
// The largest block offered or read in one property (no INCR transfers).
constexpr std::size_t kLargestBlock = 256 * 1024;

// One question to the owner of the clipboard and its answer.
struct ClipboardQuestion {
    std::string target;
    std::size_t maxBytes = 0;
    bool sent = false;
    bool done = false;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::chrono::steady_clock::time_point sentAt{};
};

// The X11 CLIPBOARD selection, through a connection and a thread of its
// own: the thread answers other programs' requests while this process owns
// the clipboard (also after every editor closed), and asks the owner for
// what this process wants to read. Other threads talk to it through a
// queue and wait for its answers with a deadline.
class SelectionClipboard final : public clipboard::Desktop {
public:
    static SelectionClipboard* open() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return nullptr;
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            XCloseDisplay(d);
            return nullptr;
        }
        registerX11Connection(d);
        return new SelectionClipboard(d, wake);
    }

    ~SelectionClipboard() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wakeThread();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();  // the process ends from inside the thread (Xlib's exit on a dead server)
            else
                thread_.join();
        }
        unregisterX11Connection(display_);
        // A dead connection is left as it is: closing it would report the
        // error again (and Xlib's default handler ends the process).
        if (broken_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    void publish(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blocks) override {
        {
            std::lock_guard lock(mutex_);
            toPublish_ = std::move(blocks);
            publishPending_ = true;
            owned_ = true;  // from now on this process's contents count; a later SelectionClear ends that
        }
        wakeThread();
    }

    // A connection that died leaves this process's own contents current
    // (in-process copy and paste goes on).
    bool ownedHere() override {
        std::lock_guard lock(mutex_);
        return owned_ || stop_;
    }

    bool broken() const noexcept { return broken_; }

    std::vector<std::string> offered() override {
        auto answer = ask(kTargets, kLargestBlock);
        if (!answer) return {};
        std::vector<std::string> names;
        std::size_t start = 0;
        const std::string all(answer->begin(), answer->end());
        for (std::size_t i = 0; i <= all.size(); ++i) {
            if (i == all.size() || all[i] == '\n') {
                if (i > start) names.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        }
        return names;
    }

    std::optional<std::vector<std::uint8_t>> fetch(const std::string& name, std::size_t maxBytes) override {
        if (name.empty() || name == kTargets) return std::nullopt;
        return ask(name, std::min(maxBytes, kLargestBlock));
    }

private:
    static constexpr const char* kTargets = "TARGETS";

    SelectionClipboard(Display* d, int wake[2]) : display_(d) {
        wake_[0] = wake[0];
        wake_[1] = wake[1];
        XSetIOErrorExitHandler(d, onIoError, this);
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        // PropertyNotify is not needed: transfers are single properties.
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        targets_ = XInternAtom(d, kTargets, False);
        incr_ = XInternAtom(d, "INCR", False);
        property_ = XInternAtom(d, "_VASKAUDIO_CLIPBOARD", False);
        XFlush(d);
        thread_ = std::thread([this] { run(); });
    }

    // One question to the owner at a time; the answer within kAnswerWait.
    std::optional<std::vector<std::uint8_t>> ask(const std::string& target, std::size_t maxBytes) {
        std::unique_lock lock(mutex_);
        if (stop_) return std::nullopt;
        if (!askers_.wait_for(lock, kAnswerWait, [this] { return !request_ || stop_; }) || stop_) return std::nullopt;
        request_.emplace();
        request_->target = target;
        request_->maxBytes = maxBytes;
        lock.unlock();
        wakeThread();
        lock.lock();
        answered_.wait_for(lock, kAnswerWait + std::chrono::milliseconds(100), [this] { return !request_ || request_->done || stop_; });
        std::optional<std::vector<std::uint8_t>> result;
        if (request_ && request_->done) result = std::move(request_->bytes);
        request_.reset();
        lock.unlock();
        askers_.notify_one();
        return result;
    }

    // The connection died: the thread stops using it (the default would exit the host).
    static void onIoError(Display*, void* self) { static_cast<SelectionClipboard*>(self)->broken_ = true; }

    void wakeThread() {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
    }

    Atom atom(const std::string& name) {
        auto it = atoms_.find(name);
        if (it != atoms_.end()) return it->second;
        const Atom a = XInternAtom(display_, name.c_str(), False);
        atoms_[name] = a;
        return a;
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN | POLLRDHUP, 0}, {wake_[0], POLLIN, 0}};
            ::poll(fds, 2, 50);
            // The server went away: Xlib is not called again (its default
            // handler for a broken connection ends the process).
            if (fds[0].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) broken_ = true;
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            {
                std::unique_lock lock(mutex_);
                if (stop_ || broken_) {
                    stop_ = true;
                    owned_ = false;
                    answered_.notify_all();
                    askers_.notify_all();
                    return;
                }
                if (publishPending_) {
                    offers_.clear();
                    for (auto& [name, bytes] : toPublish_) offers_[atom(name)] = std::move(bytes);
                    toPublish_.clear();
                    publishPending_ = false;
                    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
                    owned_ = XGetSelectionOwner(display_, clipboard_) == window_;
                }
                if (request_ && !request_->sent) {
                    request_->sent = true;
                    request_->sentAt = std::chrono::steady_clock::now();
                    XDeleteProperty(display_, window_, property_);
                    XConvertSelection(display_, clipboard_, atom(request_->target), property_, window_, CurrentTime);
                } else if (request_ && !request_->done && std::chrono::steady_clock::now() - request_->sentAt > kAnswerWait) {
                    request_->done = true;  // no answer: nothing offered
                    answered_.notify_all();
                }
            }
            XFlush(display_);
            while (!broken_ && XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                handle(e);
            }
        }
    }

    void handle(XEvent& e) {
        if (e.type == SelectionRequest) {
            answerRequest(e.xselectionrequest);
        } else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
            std::lock_guard lock(mutex_);
            owned_ = false;
            offers_.clear();
        } else if (e.type == SelectionNotify && e.xselection.requestor == window_) {
            std::optional<std::vector<std::uint8_t>> bytes;
            std::unique_lock lock(mutex_);
            if (!request_ || request_->done) return;
            const std::size_t maxBytes = request_->maxBytes;
            const bool listing = request_->target == kTargets;
            lock.unlock();
            if (e.xselection.property != kNoAtom) bytes = readProperty(maxBytes, listing);
            lock.lock();
            if (!request_ || request_->done) return;
            request_->bytes = std::move(bytes);
            request_->done = true;
            answered_.notify_all();
        }
    }

    // The answer in our property: the bytes, or for TARGETS the atom names
    // one per line. Refused (nothing) when larger than maxBytes or sent in
    // pieces (INCR).
    std::optional<std::vector<std::uint8_t>> readProperty(std::size_t maxBytes, bool listing) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const long words = static_cast<long>((maxBytes + 3) / 4);
        if (XGetWindowProperty(display_, window_, property_, 0, words, True, AnyPropertyType, &type, &format, &count, &after, &data) !=
                Success ||
            !data) {
            return std::nullopt;
        }
        std::optional<std::vector<std::uint8_t>> result;
        if (type != incr_ && after == 0) {
            if (listing && format == 32) {
                std::string names;
                const auto* atoms = reinterpret_cast<const Atom*>(data);  // format 32 arrives as longs
                for (unsigned long k = 0; k < count; ++k) {
                    if (char* name = XGetAtomName(display_, atoms[k])) {
                        names += name;
                        names += '\n';
                        XFree(name);
                    }
                }
                result.emplace(names.begin(), names.end());
            } else if (!listing && format == 8 && count <= maxBytes) {
                result.emplace(data, data + count);
            }
        }
        XFree(data);
        return result;
    }

    void answerRequest(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = kNoAtom;
        const Atom property = r.property != kNoAtom ? r.property : r.target;  // obsolete clients name no property
        {
            std::lock_guard lock(mutex_);
            if (r.selection == clipboard_ && owned_) {
                if (r.target == targets_) {
                    std::vector<Atom> list{targets_};
                    for (const auto& [a, bytes] : offers_) list.push_back(a);
                    XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                    reply.xselection.property = property;
                } else if (auto it = offers_.find(r.target); it != offers_.end() && it->second.size() <= kLargestBlock) {
                    XChangeProperty(display_, r.requestor, property, r.target, 8, PropModeReplace, it->second.data(),
                                    static_cast<int>(it->second.size()));
                    reply.xselection.property = property;
                }
            }
        }
        XSendEvent(display_, r.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    Display* display_;
    int wake_[2];
    ::Window window_ = 0;
    Atom clipboard_ = 0, targets_ = 0, incr_ = 0, property_ = 0;
    std::map<std::string, Atom> atoms_;  // the thread's own
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable answered_, askers_;
    bool stop_ = false;
    bool owned_ = false;
    std::atomic<bool> broken_{false};
    bool publishPending_ = false;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> toPublish_;
    std::map<Atom, std::vector<std::uint8_t>> offers_;
    std::optional<ClipboardQuestion> request_;
};

// Kept while a window system is open: a connection of ours outliving every
// editor would outlive the X server too in some hosts (and a connection
// that breaks ends the process in Xlib's default handler).
struct Installed {
    std::mutex mutex;
    std::unique_ptr<SelectionClipboard> clipboard;
    int users = 0;
    ~Installed() {
        clipboard::installDesktop(nullptr);
        clipboard.reset();
    }
};

Installed& installed() {
    static Installed instance;
    return instance;
}

}  // namespace

bool acquireDesktopClipboard() {
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    ++i.users;
    if (i.clipboard && !i.clipboard->broken()) return true;
    clipboard::installDesktop(nullptr);
    i.clipboard.reset(SelectionClipboard::open());
    if (i.clipboard) clipboard::installDesktop(i.clipboard.get());
    return i.clipboard != nullptr;
}

void releaseDesktopClipboard() {
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    if (i.users == 0 || --i.users > 0 || !i.clipboard) return;
    // What another program offered is gone with the connection; this
    // process's own contents stay for its next editor.
    const bool ours = i.clipboard->ownedHere();
    clipboard::installDesktop(nullptr);
    i.clipboard.reset();
    if (!ours) clipboard::clear();
}

}  // namespace vask::platform
