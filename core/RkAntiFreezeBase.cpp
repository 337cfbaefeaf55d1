#include "core/RkAntiFreezeBase.h"

#include "stack/RkSocketHandle.h"

namespace rook {

TRkAntiFreezeBase* TheAntiFreeze = nullptr;

TRkAntiFreezeBase::TRkAntiFreezeBase(TComponent* owner) : TRkBaseComponent(owner) {
    if (!AtDesignTime()) {
        ERkException::RaiseIfAssigned(TheAntiFreeze,
                                      "Only one TRkAntiFreeze can exist per application.");
        TheAntiFreeze = this;
        TRkSocketHandle::SetWaitHook([](bool idle) { RunAntiFreeze(idle, false); });
    }
}

TRkAntiFreezeBase::~TRkAntiFreezeBase() {
    TRkSocketHandle::SetWaitHook(nullptr);
    TheAntiFreeze = nullptr;
}

void TRkAntiFreezeBase::RunAntiFreeze(bool idle, bool force) {
    if (!AntiFreezeWanted() || !TheAntiFreeze) return;
    if ((idle || !TheAntiFreeze->OnlyWhenIdle() || force) && TheAntiFreeze->Active())
        TheAntiFreeze->KeepResponsive();
}

}  // namespace rook
