#pragma once
// The Windows virtual-key codes in which every key reaches the editor's key
// handler, from the host (onKeyDown) and from the window itself.
namespace vask::lattiseditor::vk {

enum : int {
    back = 8, tab = 9, enter = 13, escape = 27, space = 32, prior = 33, next = 34, end = 35, home = 36,
    left = 37, up = 38, right = 39, down = 40, insert = 45, del = 46, apps = 93, f1 = 112, f10 = 121,
};

}  // namespace vask::lattiseditor::vk
