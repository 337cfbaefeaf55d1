// Presses the window's button once on a real mailbox and reports how long the listing took:
// the window under the platform Qt is given (offscreen or a virtual display), the lines it
// listed on stdout, "seconds CPU-seconds" of the press on stderr's last line. bench/window.sh
// times it beside rook-list.
//
//   window-press HOST PORT USER PASSWORD-FILE CA-FILE
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTest>

#include <cstdio>
#include <iostream>

#include "app/rook/RookApplication.h"
#include "app/rook/Unit1.h"
#include "app/shared/PasswordFile.h"
#include "app/shared/PrivateDirectory.h"
#include "message/RkMessage.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: window-press HOST PORT USER PASSWORD-FILE CA-FILE\n";
        return 2;
    }
    rook::app::TRookApplication application(argc, argv);
    rook::app::TPrivateDirectory attachments("rook-bench");
    rook::app::TForm1 form;
    form.RkMessage1->SetAttachmentTempDirectory(attachments.Path());
    rook::app::TMailAccount account;
    account.Host = argv[1];
    account.Port = std::atoi(argv[2]);
    account.User = argv[3];
    account.RootCertFile = argv[5];
    form.Session().SetAccount(account);
    form.Credentials().SetPassword(account, rook::app::ReadPasswordFile(argv[4]));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form, 10000)) {
        std::cerr << "window-press: the window was not shown\n";
        return 1;
    }
    QElapsedTimer wall;
    const double cpuBefore = CpuSeconds();
    wall.start();
    try {
        form.Button1Click(form.Button1);
    } catch (const std::exception& e) {
        std::cerr << "window-press: " << e.what() << '\n';
        return 1;
    }
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double cpu = CpuSeconds() - cpuBefore;
    for (int i = 0; i < form.ListBox1->count(); ++i) {
        std::cout << form.ListBox1->item(i)->text().toStdString() << '\n';
    }
    std::fprintf(stderr, "%.4f %.4f\n", seconds, cpu);
    return 0;
}
