#include "core/RkComponent.h"

#include <gtest/gtest.h>

#include "core/RkAntiFreezeBase.h"

namespace rook {
namespace {

struct TEventLog {
    std::vector<std::string> lines;
    void Attach(TRkComponent& c) {
        c.OnWorkBegin = [this](TComponent*, TWorkMode m, std::int32_t max) {
            lines.push_back("begin " + std::to_string(m) + " " + std::to_string(max));
        };
        c.OnWork = [this](TComponent*, TWorkMode m, std::int32_t n) {
            lines.push_back("work " + std::to_string(m) + " " + std::to_string(n));
        };
        c.OnWorkEnd = [this](TComponent*, TWorkMode m) {
            lines.push_back("end " + std::to_string(m));
        };
    }
};

TEST(TRkComponent, NestedWorkGivesOneBeginAndOneEnd) {
    TRkComponent c;
    TEventLog log;
    log.Attach(c);
    c.StartWork(wmRead, 0);
    c.StartWork(wmRead, 0);
    c.ReportWork(wmRead, 10);
    c.FinishWork(wmRead);
    c.ReportWork(wmRead, 5);
    c.FinishWork(wmRead);
    c.ReportWork(wmRead, 7);  // outside any phase: not counted
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"begin 0 0", "work 0 10", "work 0 15", "end 0"}));
}

TEST(TRkComponent, UnmatchedFinishSuppressesNextBegin) {
    TRkComponent c;
    TEventLog log;
    log.Attach(c);
    c.FinishWork(wmWrite);
    c.StartWork(wmWrite, 3);
    c.ReportWork(wmWrite, 1);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(c.WorkState(wmWrite).level, 0);
}

TEST(TRkComponent, WorkGoesToTargetWhileSet) {
    TRkComponent connection, handler;
    TEventLog connectionLog, handlerLog;
    connectionLog.Attach(connection);
    handlerLog.Attach(handler);
    handler.SetWorkTarget(&connection);
    handler.StartWork(wmRead, 100);
    handler.ReportWork(wmRead, 40);
    handler.FinishWork(wmRead);
    handler.SetWorkTarget(nullptr);
    handler.StartWork(wmWrite, 1);
    EXPECT_EQ(connectionLog.lines, (std::vector<std::string>{"begin 0 100", "work 0 40", "end 0"}));
    EXPECT_EQ(handlerLog.lines, (std::vector<std::string>{"begin 1 1"}));
}

TEST(TRkComponent, ExpectedCountBeyond32BitsIsARangeError) {
    TRkComponent c;
    c.OnWorkBegin = [](TComponent*, TWorkMode, std::int32_t) {};
    EXPECT_THROW(c.StartWork(wmRead, std::int64_t{1} << 40), ERangeError);
}

TEST(TRkComponent, StatusTextsAreFormattedOnlyWithAHandler) {
    TRkComponent c;
    c.ReportStatus(hsResolving, {"host"});  // no handler: nothing happens
    std::vector<std::string> texts;
    c.OnStatus = [&](TComponent* sender, TRkStatus, const std::string& text) {
        EXPECT_EQ(sender, &c);
        texts.push_back(text);
    };
    c.ReportStatus(hsResolving, {"mail.example"});
    c.ReportStatus(hsConnected, {"ignored"});
    c.ReportStatus(hsDisconnected);
    c.ReportStatus(hsStatusText, {"free text"});
    EXPECT_EQ(texts, (std::vector<std::string>{"Resolving hostname mail.example.", "Connected.",
                                               "Disconnected.", "free text"}));
}

class TCountingAntiFreeze : public TRkAntiFreezeBase {
public:
    using TRkAntiFreezeBase::TRkAntiFreezeBase;
    int calls = 0;
    void KeepResponsive() override { ++calls; }
};

TEST(TRkAntiFreezeBase, OnlyOnePerProcessAndTheBaseWantsNoHook) {
    TCountingAntiFreeze first;
    EXPECT_EQ(TheAntiFreeze, &first);
    EXPECT_EQ(first.IdleTimeOut(), 250);
    try {
        TCountingAntiFreeze second;
        FAIL();
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "Only one TRkAntiFreeze can exist per application.");
    }
    TRkAntiFreezeBase::RunAntiFreeze(true, true);
    EXPECT_EQ(first.calls, 0);
}

TEST(SharedStack, CreatedOnceAndFreedAtLastRelease) {
    ASSERT_EQ(StackUsageCount(), 0);
    EXPECT_EQ(SharedStack(), nullptr);
    {
        TRkComponent a;
        TRkStack* stack = SharedStack();
        ASSERT_NE(stack, nullptr);
        EXPECT_FALSE(stack->HostName().empty());
        {
            TRkComponent b;
            EXPECT_EQ(SharedStack(), stack);
            EXPECT_EQ(StackUsageCount(), 2);
        }
        EXPECT_EQ(SharedStack(), stack);
    }
    EXPECT_EQ(SharedStack(), nullptr);
    EXPECT_EQ(StackUsageCount(), 0);
}

TEST(SharedStack, UndefinedClassRaisesAndLeavesNoUse) {
    const TRkStackClass saved = StackClass();
    SetStackClass(nullptr);
    try {
        AcquireStack();
        FAIL();
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "Stack Class is undefined.");
    }
    SetStackClass(saved);
    EXPECT_EQ(StackUsageCount(), 0);
    AcquireStack();
    EXPECT_NE(SharedStack(), nullptr);
    ReleaseStack();
}

}  // namespace
}  // namespace rook
