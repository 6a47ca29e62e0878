// The editor's dialog commands: the session browser (the "Session" button).
#include <new>

#include "tavro/controller/host.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/session_browser.h"

namespace tavro::ui {

void EditorWindow::openSessionBrowser() {
    if (closing_ || !window_ || !host_) return;
    if (!host_->isSessionBrowserAvailable() || closing_ || !window_) return;
    if (!sessionBrowser_) {
        try {
            sessionBrowser_ = session_browser::Browser::create(*window_, *host_);
        } catch (const std::bad_alloc&) {
            return;  // out of memory: the command has no effect
        }
    }
    sessionBrowser_->open();
}

}  // namespace tavro::ui
