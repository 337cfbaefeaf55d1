#include "core/RkComponent.h"

namespace rook {

const char* const StatusTexts[] = {
    "Resolving hostname %s.",
    "Connecting to %s.",
    "Connected.",
    "Disconnecting.",
    "Disconnected.",
    "%s",
    "%s",
    "%s",
    "%s",
};

void TRkComponent::ReportStatus(TRkStatus status) { ReportStatus(status, {TFormatArg("")}); }

void TRkComponent::ReportStatus(TRkStatus status, const std::vector<TFormatArg>& arguments) {
    if (!OnStatus) return;
    OnStatus(this, status, FormatText(StatusTexts[status], arguments));
}

void TRkComponent::StartWork(TWorkMode mode, std::int64_t expectedCount) {
    if (workTarget_) {
        workTarget_->StartWork(mode, expectedCount);
        return;
    }
    TWorkState& w = work_[mode];
    if (++w.level == 1) {
        w.expected = expectedCount;
        w.current = 0;
        if (OnWorkBegin) OnWorkBegin(this, mode, CheckedInt32(expectedCount));
    }
}

void TRkComponent::ReportWork(TWorkMode mode, std::int64_t count) {
    if (workTarget_) {
        workTarget_->ReportWork(mode, count);
        return;
    }
    TWorkState& w = work_[mode];
    if (w.level < 1) return;
    w.current += count;
    if (OnWork) OnWork(this, mode, CheckedInt32(w.current));
}

void TRkComponent::FinishWork(TWorkMode mode) {
    if (workTarget_) {
        workTarget_->FinishWork(mode);
        return;
    }
    TWorkState& w = work_[mode];
    if (w.level == 1 && OnWorkEnd) OnWorkEnd(this, mode);
    --w.level;
}

}  // namespace rook
