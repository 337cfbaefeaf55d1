#pragma once
// Base of an optional process-wide object that keeps a GUI responsive during blocking calls.
// The blocking waits call RunAntiFreeze; this program creates no such object, so the hook
// does nothing here.
#include "core/RkComponent.h"

namespace rook {

class TRkAntiFreezeBase : public TRkBaseComponent {
public:
    // Raises ERkException "Only one TRkAntiFreeze can exist per application." when another one
    // exists (outside design time).
    explicit TRkAntiFreezeBase(TComponent* owner = nullptr);
    ~TRkAntiFreezeBase() override;
    std::string ClassName() const override { return "TRkAntiFreezeBase"; }

    // The work of keeping the GUI responsive.
    virtual void KeepResponsive() = 0;
    // Whether the base class wants the hook to run at all: no.
    static bool AntiFreezeWanted() { return false; }
    // Called by blocking waits.
    static void RunAntiFreeze(bool idle, bool force);

    bool Active() const { return active_; }
    void SetActive(bool value) { active_ = value; }
    bool ApplicationHasPriority() const { return applicationHasPriority_; }
    void SetApplicationHasPriority(bool value) { applicationHasPriority_ = value; }
    int IdleTimeOut() const { return idleTimeOut_; }
    void SetIdleTimeOut(int value) { idleTimeOut_ = value; }
    bool OnlyWhenIdle() const { return onlyWhenIdle_; }
    void SetOnlyWhenIdle(bool value) { onlyWhenIdle_ = value; }

private:
    bool active_ = true;
    bool applicationHasPriority_ = true;
    int idleTimeOut_ = 250;
    bool onlyWhenIdle_ = true;
};

// The one anti-freeze object of the process, or nullptr.
extern TRkAntiFreezeBase* TheAntiFreeze;

}  // namespace rook
