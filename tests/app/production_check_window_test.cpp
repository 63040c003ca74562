// SPDX-License-Identifier: Apache-2.0
// The "Production Check" window against the simulator: a run fills the steps in colour,
// keeps its record in the history and leaves its reports; it leaves measuring and the
// link statistics as the operator had them; what refuses a run does so before the first
// console; closing the window mid-run keeps the record as interrupted.
#include "app/production_check_window.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/history_view.h"
#include "check/check_history.h"
#include "protocol/wireless_protocol.h"
#include "gui_support.h"

namespace wct::test {
namespace {

class ProductionCheckTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        ASSERT_TRUE(dataDir.isValid());
        // The data folder too: a history left there by an earlier bench would be taken on.
        setenv("XDG_STATE_HOME", dataDir.path().toUtf8().constData(), 1);
        setenv("XDG_DATA_HOME", dataDir.path().toUtf8().constData(), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dataDir.path());
        sim::TDongleOptions options;
        for (uint8_t id = 1; id <= 2; ++id) {
            options.consoles.push_back(sim::DefaultConsole(id));
            options.consoles.back().joinedAtStart = true;
        }
        options.consoles[1].refused = {mcTestKeys};
        StartBench(options);
        Connect();
        Form().findChild<QAction*>("ProductionCheck")->trigger();
        window = Form().findChild<TProductionCheckWindow*>("ProductionCheckWindow");
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        unsetenv("XDG_DATA_HOME");
        BenchTest::TearDown();
    }

    template <typename T>
    T& In(const char* name) {
        T* control = window->findChild<T*>(name);
        if (control == nullptr) throw std::runtime_error(std::string("no control ") + name);
        return *control;
    }
    QString Cell(const char* table, int row, int column) {
        QTableWidgetItem* item = In<QTableWidget>(table).item(row, column);
        return item != nullptr ? item->text() : QString();
    }
    // Runs the selected console; returns when the run has ended.
    void RunConsole(int id) {
        In<QLineEdit>("Operator").setText("anna");
        In<QSpinBox>("Console").setValue(id);
        In<QPushButton>("Run Selected").click();
    }
    // Searches the history for `serial` (empty: all) and waits for the page.
    void SearchHistory(const QString& serial) {
        In<QLineEdit>("SerialSearch").setText(serial);
        In<QPushButton>("Search").click();
        WaitForHistory();
    }
    void WaitForHistory() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !In<THistoryView>("HistoryView").Searching(); },
                                    kWaitMs));
    }
    // Measures frames of `console` in the link statistics.
    uint64_t FramesCounted(uint8_t console) {
        for (const TMiraConsoleLinkStats& c : Form().tmp().LinkReport().consoles)
            if (c.console == console) return c.frames;
        return 0;
    }
    std::vector<check::TCheckRecord> History() {
        return check::TCheckHistory(check::TCheckHistory::DefaultPath(),
                                    check::TCheckHistory::TAccess::Read)
            .Find({});
    }

    QTemporaryDir dataDir;
    TProductionCheckWindow* window = nullptr;
};

TEST_F(ProductionCheckTest, ARunColoursItsStepsKeepsItsRecordAndLeavesItsReports) {
    QTemporaryDir reports;
    window->SetReportsFolder(reports.path());
    RunConsole(2);
    QTableWidget& steps = In<QTableWidget>("Steps");
    ASSERT_EQ(steps.rowCount(), 8);
    EXPECT_EQ(Cell("Steps", 1, 2), "keys");
    EXPECT_EQ(Cell("Steps", 1, 3), "FAIL");
    EXPECT_EQ(Cell("Steps", 2, 3), "PASS");
    EXPECT_NE(steps.item(1, 3)->background().color(), steps.item(2, 3)->background().color());
    EXPECT_EQ(Cell("Results", 0, 2), "FAIL");
    EXPECT_EQ(Cell("Results", 0, 3), "not passed: keys");
    WaitForHistory();
    EXPECT_EQ(Cell("History", 0, 1), "1049122");
    EXPECT_EQ(Cell("History", 0, 4), "keys");

    const QStringList files = QDir(reports.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(" ").toStdString();
    std::ifstream json(QDir(reports.path()).filePath(files[0]).toStdString());
    const nlohmann::json report = nlohmann::json::parse(json);
    EXPECT_EQ(report["records"][0]["operator"], "anna");
    EXPECT_EQ(report["records"][0]["id"], History().at(0).id);
    SaveScreenshot(*window, "production_check_window");

    SearchHistory("1048849");
    EXPECT_EQ(In<QTableWidget>("History").rowCount(), 0);
    EXPECT_EQ(In<QLabel>("HistoryProblem").text(), "No record of serial 1048849.");
    SearchHistory("1049122");
    EXPECT_EQ(In<QTableWidget>("History").rowCount(), 1);
}

TEST_F(ProductionCheckTest, ACheckLeavesMeasuringAndTheLinkStatisticsAsTheOperatorHadThem) {
    for (const bool measuring : {true, false}) {
        SCOPED_TRACE(measuring ? "measuring" : "not measuring");
        Click(measuring ? "Start Measure" : "Stop Measure");
        if (measuring) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return FramesCounted(1) > 0; }, kWaitMs));
        }
        Form().TraceMemo().Clear();
        const uint64_t before = FramesCounted(1);
        const double secondsBefore = Form().tmp().LinkReport().seconds;
        const uint32_t start = GetTickCount();

        RunConsole(1);
        const double ranSeconds = (GetTickCount() - start) / 1e3;
        ASSERT_EQ(Cell("Results", 0, 2), "PASS") << Cell("Results", 0, 3).toStdString();
        // The radio step counted the frames of its own window; the operator's count goes on.
        EXPECT_GT(FramesCounted(1), before);
        // Cleared at the run's start, they would span the run alone.
        EXPECT_GE(Form().tmp().LinkReport().seconds, secondsBefore + ranSeconds - 0.01);
        EXPECT_EQ(Form().tmp().Measuring(), measuring);
        EXPECT_EQ(Traced("Stop Measure"), !measuring);
        EXPECT_EQ(Traced("Start Measure"), !measuring);
        if (measuring) {
            // The grid and the charts go on: frames still come after the run.
            const uint64_t after = FramesCounted(1);
            EXPECT_TRUE(QTest::qWaitFor([&] { return FramesCounted(1) > after; }, kWaitMs));
        }
    }
}

TEST_F(ProductionCheckTest, NoOperatorOrAnUnwritableHistoryRefusesTheRunBeforeAnyConsole) {
    In<QPushButton>("Run Selected").click();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Enter the operator's name first.");

    // The history's folder would have to be made where a file is.
    std::ofstream(dataDir.filePath("WirelessConsoleTest").toStdString()) << "in the way";
    RunConsole(1);
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_NE(messages.shown[1].text.find("Nothing was checked."), std::string::npos);
    EXPECT_EQ(In<QTableWidget>("Steps").rowCount(), 0);
}

TEST_F(ProductionCheckTest, ClosingTheWindowMidRunKeepsTheRecordAsInterrupted) {
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, window, [this] {
        if (In<QTableWidget>("Steps").rowCount() >= 2) window->close();
    });
    closer.start(5);
    RunConsole(1);
    EXPECT_FALSE(window->isVisible());
    const auto records = History();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, check::TOutcome::Error);
    EXPECT_EQ(records[0].message, "interrupted");
    EXPECT_EQ(records[0].steps.back().message, "interrupted");
}

TEST_F(ProductionCheckTest, TheHistoryShownCanBeALinesCentralOneAndIsRemembered) {
    const std::string own = In<THistoryView>("HistoryView").Path();
    const struct {
        const char* url;
        const char* says;
    } refused[] = {
        {"postgresql://collector:secret@line-db/checks", "~/.pgpass"},
        {"/var/lib/checks.sqlite", "is no postgresql:// URL"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.url);
        EXPECT_NE(window->SetHistoryDatabase(r.url).indexOf(r.says), -1);
        EXPECT_EQ(In<THistoryView>("HistoryView").Path(), own);
    }
    const std::string url = "postgresql://line-db/checks?sslmode=require";
    EXPECT_EQ(window->SetHistoryDatabase(QString::fromStdString(url)), "");
    EXPECT_EQ(In<THistoryView>("HistoryView").Path(), url);
    EXPECT_EQ(In<QLineEdit>("HistoryDatabase").text().toStdString(), url);
    EXPECT_EQ(QSettings("WirelessConsoleTest", "ProductionCheck")
                  .value("HistoryDatabase")
                  .toString()
                  .toStdString(),
              url);
    EXPECT_EQ(window->SetHistoryDatabase(""), "");
    EXPECT_EQ(In<THistoryView>("HistoryView").Path(), own);
}

}  // namespace
}  // namespace wct::test
