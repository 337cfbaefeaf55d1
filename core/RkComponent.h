#pragma once
// The component base of the network and mail layer: status reports with fixed texts and
// nested progress ("work") reports that can be forwarded to another component. Every
// component holds the shared socket stack while it lives.
//
// Initialisation: each class sets its defaults in its own constructor, which runs after its
// base's; no virtual call reaches a more-derived class during construction.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Classes.h"
#include "common/RkGlobal.h"
#include "stack/RkStack.h"

namespace rook {

// The toolkit-facing base: owner, name and loading state come from TComponent.
class TRkInitializerComponent : public TComponent {
public:
    explicit TRkInitializerComponent(TComponent* owner = nullptr) : TComponent(owner) {}
    std::string ClassName() const override { return "TRkInitializerComponent"; }

    // Being read from a stored form / living in a designer.
    bool BeingLoaded() const { return Loading(); }
    bool AtDesignTime() const { return Designing(); }
};

class TRkBaseComponent : public TRkInitializerComponent {
public:
    using TRkInitializerComponent::TRkInitializerComponent;
    std::string ClassName() const override { return "TRkBaseComponent"; }
};

enum TRkStatus {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText,
    ftpTransfer,
    ftpReady,
    ftpAborted,
};

// The text reported for each status, formatted with the report's arguments.
extern const char* const StatusTexts[];

enum TWorkMode { wmRead, wmWrite };

using TRkStatusEvent =
    std::function<void(TComponent* ASender, TRkStatus AStatus, const std::string& AStatusText)>;
using TWorkBeginEvent =
    std::function<void(TComponent* ASender, TWorkMode AWorkMode, std::int32_t AWorkCountMax)>;
using TWorkEvent =
    std::function<void(TComponent* ASender, TWorkMode AWorkMode, std::int32_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TComponent* ASender, TWorkMode AWorkMode)>;

class TRkComponent : private TRkStackHold, public TRkBaseComponent {
public:
    explicit TRkComponent(TComponent* owner = nullptr) : TRkBaseComponent(owner) {}
    std::string ClassName() const override { return "TRkComponent"; }

    TRkStatusEvent OnStatus;
    TWorkEvent OnWork;
    TWorkBeginEvent OnWorkBegin;
    TWorkEndEvent OnWorkEnd;

    // Nested work phases of one mode give one begin event (with the outermost expected
    // count), progress counted across all of them, and one end event. While WorkTarget is
    // set, every call is forwarded to it instead.
    virtual void StartWork(TWorkMode mode, std::int64_t expectedCount);
    virtual void ReportWork(TWorkMode mode, std::int64_t count);
    virtual void FinishWork(TWorkMode mode);

    // Calls OnStatus with StatusTexts[status] formatted with the arguments (one empty text
    // when none are given); builds no text without a handler.
    void ReportStatus(TRkStatus status);
    void ReportStatus(TRkStatus status, const std::vector<TFormatArg>& arguments);

    TRkComponent* WorkTarget() const { return workTarget_; }
    void SetWorkTarget(TRkComponent* target) { workTarget_ = target; }

    // Progress of one mode (for tests and diagnostics).
    struct TWorkState {
        std::int64_t current = 0;
        std::int64_t expected = 0;
        std::int32_t level = 0;
    };
    const TWorkState& WorkState(TWorkMode mode) const { return work_[mode]; }

private:
    TWorkState work_[2];
    TRkComponent* workTarget_ = nullptr;
};

// StartWork when made, FinishWork when it goes, so that work ends also on failure.
class TRkWorkScope {
public:
    TRkWorkScope(TRkComponent& component, TWorkMode mode, std::int64_t expectedCount = 0)
        : component_(component), mode_(mode) {
        component_.StartWork(mode_, expectedCount);
    }
    ~TRkWorkScope() { component_.FinishWork(mode_); }
    TRkWorkScope(const TRkWorkScope&) = delete;
    TRkWorkScope& operator=(const TRkWorkScope&) = delete;

private:
    TRkComponent& component_;
    TWorkMode mode_;
};

}  // namespace rook
