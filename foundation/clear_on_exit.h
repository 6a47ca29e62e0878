#pragma once
// Sets a flag back to false when the scope ends, on every way out (early
// returns and exceptions alike): the re-entrancy and "busy" flags of
// message handlers and host calls.
namespace vask::core {

struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
};

}  // namespace vask::core
