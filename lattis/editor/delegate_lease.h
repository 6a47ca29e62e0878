#pragma once
// Holds a retain on the controller's Delegate for a scope, so a Delegate
// released by the host in the middle of an editor action stays alive until
// the action ends.
#include "lattis/controller/delegate.h"

namespace vask::lattiseditor {

class DelegateLease {
public:
    explicit DelegateLease(Delegate* d) : d_(d) {
        if (d_) d_->retain();
    }
    ~DelegateLease() {
        if (d_) d_->relinquish();
    }
    DelegateLease(const DelegateLease&) = delete;
    DelegateLease& operator=(const DelegateLease&) = delete;

private:
    Delegate* d_;
};

}  // namespace vask::lattiseditor
