#include "app/rook-list/QtHelper.h"

namespace rook::app {

void RunInQtHelper(char**) {}

}  // namespace rook::app
