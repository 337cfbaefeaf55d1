#pragma once
// The socket stack over the Linux BSD socket interface.
#include <memory>

#include "stack/RkStack.h"

namespace rook {

class TRkStackLinux : public TRkStack {
public:
    std::string LocalHostName() override;
};

// The default stack class.
std::unique_ptr<TRkStack> CreateLinuxStack();

}  // namespace rook
