// The editor window, driven by clicks on its real buttons against the
// simulated bus. Every click is delivered through Qt's event loop, so an
// exception leaking out of a handler would reach the loop and fail the test.
#include "editor/main_window.h"

#include "common/console.h"
#include "tests/editor_test_util.h"
#include "sim/sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>


// Readable failure messages for Qt texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using assp_mode::Bytes;
using T7P_UID_Editor::MainWindow;
using testing::ElementsAre;
using testing::HasSubstr;

// The whole console line the update handler writes when a cell equals the UID already stored,
// compared in full and not as a fragment.
const std::string SAME_LINE = "uid is the same,do not Update.";

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// name serves to tell the cables apart in failure traces. bus and ports decide the Location text:
// bus 1 with ports {2, 3} is listed as 0x123.
sim::CableConfig config(std::string name, int bus, std::vector<int> ports, int speed, Bytes uid) {
    sim::CableConfig config;
    config.name = std::move(name);
    config.bus = bus;
    config.ports = std::move(ports);
    config.speed = speed;
    config.uid = std::move(uid);
    return config;
}

// Latin-1 maps each byte to one character, and the explicit size keeps zero bytes from ending the
// text. Eight stored bytes therefore give eight characters whatever their values, as the table is
// expected to show them.
QString textOf(const Bytes &b) {
    return QString::fromLatin1(reinterpret_cast<const char *>(b.data()), static_cast<int>(b.size()));
}

// The offscreen platform warns about every window it shows; keep those
// notes off standard error, where the handlers' own lines are checked.
QtMessageHandler g_qtHandler = nullptr;
// Messages other than the filtered one go on to the handler that was installed before, so real Qt
// warnings still reach standard error and fail the tests that check it.
void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    if (msg.contains(QLatin1String("propagateSizeHints")))
        return;
    g_qtHandler(type, context, msg);
}

// One shown window on one simulated bus per test. A test may open a further ScopedSimBus in an
// inner scope; the same window then works on that bus until the scope ends. The bus member is
// declared before the window, so it also outlives it.
class EditorWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite set-up can run again in one process, for example with repeated runs.
        // Installing the filter twice would return the filter itself as the previous handler, and
        // passing a message on would then recurse without end.
        if (!g_qtHandler)
            g_qtHandler = qInstallMessageHandler(quietOffscreen);
        if (!qApp) {
            // QApplication keeps a reference to argc and uses argv for as long as it lives, so
            // both must be static and not locals of this function.
            static int argc = 1;
            static char name[] = "editor_window_tests";
            static char *argv[] = {name, nullptr};
            new QApplication(argc, argv);  // lives for the whole test program
        }
    }

    void SetUp() override {
        window = std::make_unique<MainWindow>();
        // A child widget counts as visible only when its window is shown, and the visibility
        // checks on buttons and message boxes depend on that.
        window->show();
    }

    void TearDown() override { window.reset(); }

    // Clicks a button from inside the event loop, as a user's click arrives.
    void press(QPushButton *button) {
        // Both calls are queued before the loop starts and are delivered in posting order: first
        // the click, with its whole handler, then quit. Calling quit directly here would have no
        // effect on a loop that is not yet running, and exec() would not return.
        QEventLoop loop;
        QMetaObject::invokeMethod(button, [button] { QTest::mouseClick(button, Qt::LeftButton); },
                                  Qt::QueuedConnection);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
    }

    // Presses a button and returns what the handler wrote on standard error.
    std::string pressCapturingStderr(QPushButton *button) {
        // GoogleTest allows one standard error capture at a time, so a caller must not already
        // hold one. The capture includes Qt's own messages, which is why the suite filters the
        // offscreen notes.
        testing::internal::CaptureStderr();
        press(button);
        return testing::internal::GetCapturedStderr();
    }

    QTableWidget &table() { return *window->cablesTable; }
    int rows() { return table().rowCount(); }
    // A missing item gives a text of its own, so a failure tells it from an item that is there but
    // empty, and no null pointer is followed.
    QString cell(int r, int c) {
        auto *item = table().item(r, c);
        return item ? item->text() : QStringLiteral("<no item>");
    }
    std::vector<QString> column(int c) {
        std::vector<QString> out;
        for (int r = 0; r < rows(); ++r)
            out.push_back(cell(r, c));
        return out;
    }
    // The row must exist and hold an item in the UID column, so callers assert the row count after
    // a scan first.
    void setUidCell(int r, const QString &text) { table().item(r, 2)->setText(text); }

    // A box that was dismissed may still be a child of the window for a while, so hidden ones are
    // left out and the result is what a user would see now.
    std::vector<QMessageBox *> finishedBoxes() {
        std::vector<QMessageBox *> out;
        for (auto *box : window->findChildren<QMessageBox *>())
            if (box->isVisible())
                out.push_back(box);
        return out;
    }

    // UID commands other than reads (prepare, word writes) a cable received.
    static size_t uidWrites(const sim::SimCable &cable) {
        // Commands are told apart by length alone: whatever differs in size from the read command
        // counts as part of a write. One complete UID update counts as 3, and a cable that was
        // just read counts as 0.
        size_t n = 0;
        for (const auto &out : cable.outs(assp_mode::EP_UID_OUT))
            n += out.size() != assp_mode::UID_READ_WORD_CMD.length;
        return n;
    }

    sim::ScopedSimBus bus;
    std::unique_ptr<MainWindow> window;
};

// ---------------------------------------------------------------------------
// Construction

TEST_F(EditorWindow, ShowsItsTextsButtonsAndEmptyTable) {
    EXPECT_EQ(window->windowTitle(), "Orvex T7P Cable UID Editor v0.2 [Xaddr=h09,Yaddr=h00~h01]");
    // Qt sizes a new window from this (capped to 2/3 of a small screen).
    EXPECT_EQ(window->sizeHint(), QSize(666, 500));
    EXPECT_EQ(window->parent(), nullptr);

    struct Button {
        const char *name;
        QPushButton *field;
        QString text;
    } buttons[] = {
        {"scanBtn", window->scanBtn, QString::fromUtf8("\u2460 Scan T7P")},
        {"fillUIDBtn", window->fillUIDBtn, QString::fromUtf8("\u2461 Generate UID")},
        {"updateBtn", window->updateBtn, QString::fromUtf8("\u2462 Update UID to Cable!!")},
        {"clearTableBtn", window->clearTableBtn, QStringLiteral("Clear Table")},
    };
    // Looking each button up by object name and comparing pointers proves that the name and the
    // public member belong to the same widget.
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.name);
        ASSERT_NE(b.field, nullptr);
        EXPECT_EQ(window->findChild<QPushButton *>(b.name), b.field);
        EXPECT_EQ(b.field->text(), b.text);
        EXPECT_TRUE(b.field->isVisible());
    }
    EXPECT_EQ(window->findChild<QTableWidget *>("cablesTable"), window->cablesTable);

    // The three step buttons sit left to right in one untitled group box,
    // at its left; "Clear Table" sits below the table at its right.
    auto *group = qobject_cast<QGroupBox *>(window->scanBtn->parentWidget());
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->title().isEmpty());
    EXPECT_EQ(window->fillUIDBtn->parentWidget(), group);
    EXPECT_EQ(window->updateBtn->parentWidget(), group);
    EXPECT_LT(window->scanBtn->x(), window->fillUIDBtn->x());
    EXPECT_LT(window->fillUIDBtn->x(), window->updateBtn->x());
    for (auto *b : {window->scanBtn, window->fillUIDBtn, window->updateBtn})
        EXPECT_EQ(b->width(), b->sizeHint().width());  // not stretched: the stretch takes the rest
    // The right edge of the last button stays inside the group's contents, which shows the free
    // room lies after the buttons and not between or inside them.
    EXPECT_LT(window->updateBtn->geometry().right(), group->contentsRect().right());
    EXPECT_NE(window->clearTableBtn->parentWidget(), group);
    // The table, the clear button and the group box lie in the same central widget, so their
    // geometries share one coordinate system and can be compared directly.
    const QRect tableRect = table().geometry();
    const QRect clearRect = window->clearTableBtn->geometry();
    EXPECT_GT(clearRect.top(), tableRect.bottom());
    EXPECT_EQ(clearRect.right(), tableRect.right());
    EXPECT_GT(group->geometry().bottom(), 0);
    EXPECT_LT(group->geometry().bottom(), tableRect.top());

    // The layouts, top to bottom: the group box (its button row without
    // margins), the table, the bottom row with a stretch before "Clear Table".
    auto *central = window->centralWidget()->layout();
    ASSERT_NE(qobject_cast<QVBoxLayout *>(central), nullptr);
    // The parent matters because a style may give top-level windows other margins than child
    // widgets. holder is declared first so that plain is destroyed before it; in the other order
    // holder would delete a stack object.
    QWidget holder, plain(&holder);  // a child widget with a new layout: the default margins
    EXPECT_EQ(central->contentsMargins(), QVBoxLayout(&plain).contentsMargins());
    ASSERT_EQ(central->count(), 3);
    EXPECT_EQ(central->itemAt(0)->widget(), group);
    EXPECT_EQ(central->itemAt(1)->widget(), window->cablesTable);
    auto *bottom = qobject_cast<QHBoxLayout *>(central->itemAt(2)->layout());
    ASSERT_NE(bottom, nullptr);
    ASSERT_EQ(bottom->count(), 2);
    EXPECT_NE(bottom->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(bottom->itemAt(1)->widget(), window->clearTableBtn);
    auto *groupLayout = qobject_cast<QVBoxLayout *>(group->layout());
    ASSERT_NE(groupLayout, nullptr);
    EXPECT_EQ(groupLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    ASSERT_EQ(groupLayout->count(), 1);
    auto *buttonRow = qobject_cast<QHBoxLayout *>(groupLayout->itemAt(0)->layout());
    ASSERT_NE(buttonRow, nullptr);
    EXPECT_EQ(buttonRow->contentsMargins(), QMargins(0, 0, 0, 0));
    ASSERT_EQ(buttonRow->count(), 4);
    EXPECT_EQ(buttonRow->itemAt(0)->widget(), window->scanBtn);
    EXPECT_EQ(buttonRow->itemAt(1)->widget(), window->fillUIDBtn);
    EXPECT_EQ(buttonRow->itemAt(2)->widget(), window->updateBtn);
    // The fourth entry is the stretch that keeps the three buttons at the left.
    EXPECT_NE(buttonRow->itemAt(3)->spacerItem(), nullptr);

    EXPECT_EQ(table().columnCount(), 4);
    EXPECT_EQ(rows(), 0);
    std::vector<QString> headers;
    for (int c = 0; c < 4; ++c)
        headers.push_back(table().horizontalHeaderItem(c)->text());
    EXPECT_THAT(headers, ElementsAre("Module", "Location", "UID\n(Length=8,starts with 'U')", "Speed"));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(table().horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch);
}

// ---------------------------------------------------------------------------
// Scan

TEST_F(EditorWindow, ScanListsEveryCableWithLocationUidAndSpeed) {
    // The location is "0x", then the bus and each port in decimal, joined without a separator. Bus
    // 10 with port 1 gives 0x101, and bus 2 with ports {1, 12, 4} gives 0x21124.
    struct Case {
        sim::CableConfig config;
        QString location, uid, speed;
    };
    // Control bytes, a zero in the middle and bytes above 0x7F must all survive the way into the
    // cell.
    const Bytes highBytes = {0x80, 0xFF, 'A', 0x00, 0xE9, 0x01, 0x7F, 'z'};
    // Seven zero bytes and a one: a single non-zero byte is enough for the UID to be shown as it
    // is and not as "Null".
    const Bytes oneLow = {0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<Case> cases = {
        {config("a", 1, {2, 3}, 3, bytesOf("UABCDEFG")), "0x123", "UABCDEFG", "High Speed"},
        {config("b", 10, {1}, 2, Bytes(8, 0)), "0x101", "Null", "Full Speed"},
        {config("c", 4, {}, 1, bytesOf("U1234567")), "0x4", "U1234567", "Low-Speed"},
        {config("d", 2, {1, 12, 4}, 4, highBytes), "0x21124", textOf(highBytes), "SuperSpeed"},
        {config("e", 3, {7}, 0, bytesOf("UZZZZZZ0")), "0x37", "UZZZZZZ0", ""},
        {config("f", 3, {8}, 5, oneLow), "0x38", textOf(oneLow), ""},
    };
    // Another maker's device ahead of the cables must not shift their positions.
    sim::CableConfig mouse = config("mouse", 1, {1}, 2, bytesOf("XXXXXXXX"));
    // These ids replace the defaults that let the other simulated devices pass as cables, so the
    // scan has to skip this one.
    mouse.idVendor = 0x046D;
    mouse.idProduct = 0xC077;
    bus->addCable(mouse);
    // Holds the cables without the mouse, so cables[i], cases[i] and table row i all mean the same
    // cable. On the bus itself the mouse takes index 0 and the cables start at 1.
    std::vector<std::shared_ptr<sim::SimCable>> cables;
    for (const auto &c : cases)
        cables.push_back(bus->addCable(c.config));

    // The row count must not double on the second pass, and the reset count must grow by exactly
    // one per scan: 1 after the first, 2 after the second.
    for (int pass = 0; pass < 2; ++pass) {  // a second scan replaces the first
        SCOPED_TRACE(pass);
        EXPECT_EQ(pressCapturingStderr(window->scanBtn), "");
        ASSERT_EQ(rows(), static_cast<int>(cases.size()));
        // A fresh item supplies Qt's default flags. The UID column must keep them all, while the
        // other three columns lose just the editable flag.
        const Qt::ItemFlags defaults = QTableWidgetItem().flags();
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].config.name);
            const int r = static_cast<int>(i);
            EXPECT_EQ(cell(r, 0), "Orvex SQT7P");
            EXPECT_EQ(cell(r, 1), cases[i].location);
            EXPECT_EQ(cell(r, 2), cases[i].uid);
            // Compared by length too, since a text cut at a zero byte could look right when
            // printed.
            EXPECT_EQ(cell(r, 2).size(), cases[i].uid == "Null" ? 4 : 8);
            EXPECT_EQ(cell(r, 3), cases[i].speed);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(table().item(r, c)->flags(), c == 2 ? defaults : defaults & ~Qt::ItemIsEditable) << c;
            // Opened for the read and closed (reset) again.
            EXPECT_EQ(cables[i]->resets(), static_cast<size_t>(pass + 1));
            EXPECT_FALSE(cables[i]->handleOpen());
            EXPECT_EQ(uidWrites(*cables[i]), 0u);
        }
    }
    EXPECT_EQ(bus->errorsText(), "");
    EXPECT_EQ(bus->cable(0)->transferCount(), 0u);  // the foreign device is left alone
}

TEST_F(EditorWindow, ScanOfAnEmptyBusLeavesTheTableEmpty) {
    press(window->scanBtn);
    EXPECT_EQ(rows(), 0);
    // A scan reports no result box, even when it finds nothing; the box belongs to the update.
    EXPECT_TRUE(finishedBoxes().empty());
}

TEST_F(EditorWindow, OnlyTheUidCellOpensAnEditor) {
    bus->addCable(config("a", 1, {2}, 3, bytesOf("UABCDEFG")));
    press(window->scanBtn);
    ASSERT_EQ(rows(), 1);
    for (int c = 0; c < 4; ++c) {
        table().editItem(table().item(0, c));
        auto *editor = table().viewport()->findChild<QLineEdit *>();
        // Asking for an editor on a read-only cell is allowed but must open none, so of the four
        // columns just column 2 may show a line edit.
        EXPECT_EQ(editor != nullptr && editor->isVisible(), c == 2) << c;
        if (editor) {
            editor->setText("UEDITED1");
            QTest::keyClick(editor, Qt::Key_Return);
        }
        // Qt's item delegate commits an edit ended with Return through a queued call, so the cell
        // takes the new text only once events are processed.
        QApplication::processEvents();
    }
    EXPECT_EQ(cell(0, 2), "UEDITED1");
    EXPECT_EQ(cell(0, 1), "0x12");
}

// The scan adds rows as it goes, so the rows left equal the cables read before the failing one: 1
// for a fault at the second cable, 2 at the third, 0 when listing fails.
TEST_F(EditorWindow, ScanErrorEndsTheScanAndKeepsEarlierRows) {
    struct Case {
        const char *name;
        std::function<void(sim::SimBus &)> fault;
        int rowsLeft;
    };
    const std::vector<Case> cases = {
        {"second cable's UID read times out",
         [](sim::SimBus &b) { b.cable(1)->failNextOut(assp_mode::EP_UID_OUT, sim::Status::Timeout); }, 1},
        {"second cable unplugged while it is opened",
         [](sim::SimBus &b) { b.cable(1)->disconnectAfter(1); }, 1},
        {"third cable's UID read stalls",
         [](sim::SimBus &b) { b.cable(2)->failNextOut(assp_mode::EP_UID_OUT, sim::Status::Pipe); }, 2},
        {"the bus cannot be listed",
         [](sim::SimBus &b) { b.setEnumerateFault(util::UsbError::Kind::Other); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the place of the fixture's bus for this case and gives each fault a fresh set of
        // three cables.
        sim::ScopedSimBus faulty;
        faulty->addCable(config("a", 1, {1}, 3, bytesOf("UAAAAAAA")));
        faulty->addCable(config("b", 1, {2}, 3, bytesOf("UBBBBBBB")));
        faulty->addCable(config("c", 1, {3}, 3, bytesOf("UCCCCCCC")));
        // Called directly to drop the three rows the previous case ended with, so that rowsLeft
        // counts rows of the failing scan alone.
        window->onClearTableBtnClicked();
        c.fault(faulty.bus());

        const std::string err = pressCapturingStderr(window->scanBtn);
        // One failure is reported as one line, however deep it arose, and the line names the step
        // that failed.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_THAT(err, HasSubstr("Scan"));
        EXPECT_EQ(rows(), c.rowsLeft);
        if (c.rowsLeft > 0) {
            EXPECT_EQ(cell(0, 2), "UAAAAAAA");
        }

        // The window stays usable: once the fault is gone a scan lists all.
        faulty->setEnumerateFault(std::nullopt);
        // The unplugged cable would otherwise stay away. The stall on the third cable needs no
        // such step: it hits one transfer, and the next scan reads that cable normally.
        faulty->cable(1)->replug();
        press(window->scanBtn);
        EXPECT_EQ(rows(), 3);
    }
}

// ---------------------------------------------------------------------------
// Clear and generate

TEST_F(EditorWindow, ClearEmptiesTheTableAndSendsNothing) {
    bus->addCable(config("a", 1, {1}, 3, bytesOf("UAAAAAAA")));
    bus->addCable(config("b", 1, {2}, 3, bytesOf("UBBBBBBB")));
    press(window->scanBtn);
    ASSERT_EQ(rows(), 2);
    // The scan itself talks to the cables, so its entries are dropped here; what the log holds
    // later comes from the clear button.
    bus->clearLog();
    press(window->clearTableBtn);
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(bus->log().empty());
    press(window->clearTableBtn);  // on an empty table too
    EXPECT_EQ(rows(), 0);
}

TEST_F(EditorWindow, GenerateFillsEveryUidCellWithAFreshUid) {
    press(window->fillUIDBtn);  // an empty table: nothing to do
    EXPECT_EQ(rows(), 0);

    for (int p = 1; p <= 4; ++p)
        bus->addCable(config("", 1, {p}, 3, Bytes(8, 0)));
    press(window->scanBtn);
    ASSERT_EQ(rows(), 4);
    bus->clearLog();

    // A generated UID is "U" and seven digits or capital letters. The seven must also differ from
    // one another, which the set of the tail's characters checks below: a repeat would make its
    // size less than 7.
    const QRegularExpression form(QStringLiteral("^U[0-9A-Z]{7}$"));
    // Collects the UIDs over all rounds, 3 times 4 rows, so a repeat is caught both within one
    // table and between presses.
    QSet<QString> seen;
    for (int round = 0; round < 3; ++round) {
        press(window->fillUIDBtn);
        ASSERT_EQ(rows(), 4);
        for (int r = 0; r < 4; ++r) {
            const QString uid = cell(r, 2);
            EXPECT_TRUE(form.match(uid).hasMatch()) << uid.toStdString();
            const QString tail = uid.mid(1);
            EXPECT_EQ(QSet<QChar>(tail.begin(), tail.end()).size(), 7) << uid.toStdString();
            EXPECT_FALSE(seen.contains(uid)) << "repeated " << uid.toStdString();
            seen.insert(uid);
            EXPECT_EQ(table().item(r, 2)->flags(), QTableWidgetItem().flags());
            EXPECT_EQ(cell(r, 0), "Orvex SQT7P");
            // Row r is the cable on bus 1, port r + 1, so row 0 is 0x11. Generating must leave
            // this and the other columns alone.
            EXPECT_EQ(cell(r, 1), QStringLiteral("0x1%1").arg(r + 1));
            EXPECT_EQ(cell(r, 3), "High Speed");
        }
    }
    EXPECT_TRUE(bus->log().empty());  // nothing sent to any cable
}

// ---------------------------------------------------------------------------
// Update

TEST_F(EditorWindow, UpdateWritesTheFittedCellTextOrLeavesAnEqualUid) {
    // The text is fitted to eight characters: a longer one keeps its first eight, a shorter one
    // gets zeros on the left, after a leading sign. So "ABC" becomes 00000ABC and "-12" becomes
    // -0000012, with five zeros between the sign and the digits.
    struct Case {
        const char *name;
        Bytes stored;
        QString cell;
        Bytes expected;  // what the cable holds afterwards
        // The test for equality uses the cell text before it is fitted. "UABCDEFGXY" over a stored
        // UABCDEFG is therefore written although the result is the same, while "Null" over a blank
        // cable equals what the scan showed and is skipped.
        bool written;
    };
    const Bytes blank(8, 0);
    const std::vector<Case> cases = {
        {"short text", blank, "ABC", bytesOf("00000ABC"), true},
        {"minus sign", blank, "-12", bytesOf("-0000012"), true},
        {"plus sign", blank, "+7", bytesOf("+0000007"), true},
        {"empty text", blank, "", bytesOf("00000000"), true},
        {"ten characters", blank, "UABCDEFGHI", bytesOf("UABCDEFG"), true},
        {"exactly eight", bytesOf("UOLDOLD1"), "UNEWNEW2", bytesOf("UNEWNEW2"), true},
        {"same as stored", bytesOf("UABCDEFG"), "UABCDEFG", bytesOf("UABCDEFG"), false},
        {"longer, first 8 same", bytesOf("UABCDEFG"), "UABCDEFGXY", bytesOf("UABCDEFG"), true},
        {"shorter, filled form same", bytesOf("00000ABC"), "ABC", bytesOf("00000ABC"), true},
        {"placeholder of a blank cable", blank, "Null", blank, false},
        {"lower-case sign-less", blank, "u1", bytesOf("000000u1"), true},
        // Cut to 8 characters before encoding: what is cut away may be non-ASCII.
        {"ten characters, non-ASCII cut away", blank, QString::fromUtf8("UABCDEFGH\u00e9"), bytesOf("UABCDEFG"),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::ScopedSimBus one;
        auto cable = one->addCable(config("a", 1, {5}, 3, c.stored));
        press(window->scanBtn);
        ASSERT_EQ(rows(), 1);
        setUidCell(0, c.cell);
        // Taken after the first scan, so the difference checked below belongs to the update and
        // its closing scan alone.
        const size_t resetsBefore = cable->resets();

        util::ConsoleCapture console;
        EXPECT_EQ(pressCapturingStderr(window->updateBtn), "");
        EXPECT_EQ(cable->uid(), c.expected);
        // A skipped row is still opened and read, but no prepare or word write may reach the
        // cable.
        EXPECT_EQ(uidWrites(*cable), c.written ? 3u : 0u);
        if (c.written)
            EXPECT_TRUE(console.lines().empty());
        else
            EXPECT_THAT(console.lines(), ElementsAre(SAME_LINE));
        // Opened and closed for the update, then once more by the scan.
        EXPECT_EQ(cable->resets(), resetsBefore + 2);
        EXPECT_EQ(one->errorsText(), "");

        // "Finished." is up, and the table shows what the cable now holds.
        auto boxes = finishedBoxes();
        // Must hold before boxes[0] is used, and also shows that no box is left from the case
        // before, since all cases share one window.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->windowTitle(), "Information");
        EXPECT_EQ(boxes[0]->text(), "Finished.");
        EXPECT_EQ(boxes[0]->icon(), QMessageBox::Information);
        EXPECT_EQ(boxes[0]->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(boxes[0]->parentWidget(), window.get());
        EXPECT_EQ(boxes[0]->windowModality(), QMessageBox().windowModality());  // none of our own
        // The box does not block the handler, so it is still up here and has to be dismissed
        // before the next case counts boxes.
        boxes[0]->button(QMessageBox::Ok)->click();
        EXPECT_TRUE(finishedBoxes().empty());
        ASSERT_EQ(rows(), 1);
        EXPECT_EQ(cell(0, 2), c.expected == blank ? QStringLiteral("Null") : textOf(c.expected));
    }
}

TEST_F(EditorWindow, UpdateOfGeneratedUidsWritesEveryCable) {
    std::vector<std::shared_ptr<sim::SimCable>> cables;
    for (int p = 1; p <= 3; ++p)
        cables.push_back(bus->addCable(config("", 1, {p}, 3, Bytes(8, 0))));
    press(window->scanBtn);
    press(window->fillUIDBtn);
    // Read before the update, whose closing scan refills the table. Comparing with the table
    // afterwards alone would not show that the generated texts were the ones written.
    const auto generated = column(2);
    press(window->updateBtn);
    ASSERT_EQ(rows(), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(textOf(cables[r]->uid()), generated[r]);
        EXPECT_EQ(cell(r, 2), generated[r]);
    }
    EXPECT_EQ(finishedBoxes().size(), 1u);
    EXPECT_EQ(bus->errorsText(), "");
}

TEST_F(EditorWindow, UpdateOfAnEmptyTableFinishesAndScans) {
    auto cable = bus->addCable(config("a", 1, {1}, 3, bytesOf("UAAAAAAA")));
    // With no rows there is nothing to write, yet the update still runs to its end: it shows the
    // box and scans, which brings in a cable the table did not know.
    press(window->updateBtn);
    EXPECT_EQ(uidWrites(*cable), 0u);
    EXPECT_EQ(finishedBoxes().size(), 1u);
    ASSERT_EQ(rows(), 1);  // the closing scan found the cable
    EXPECT_EQ(cell(0, 2), "UAAAAAAA");
}

// Rows are matched to cables by their position on the bus at update time, not by the location
// shown. After the move the order is c, a, b, so row 0, scanned from a, goes into c, and the
// closing scan lists 0x13, 0x11, 0x12.
TEST_F(EditorWindow, UpdateWritesRowRIntoTheCableNowAtPositionR) {
    auto a = bus->addCable(config("a", 1, {1}, 3, bytesOf("UAAAAAAA")));
    auto b = bus->addCable(config("b", 1, {2}, 3, bytesOf("UBBBBBBB")));
    auto c = bus->addCable(config("c", 1, {3}, 3, bytesOf("UCCCCCCC")));
    press(window->scanBtn);
    setUidCell(0, "UFIRST00");
    setUidCell(1, "UTWIN000");
    setUidCell(2, "UTWIN000");  // two rows may hold the same text
    bus->moveCable(c, 0);       // the bus order changed since the scan

    press(window->updateBtn);
    EXPECT_EQ(c->uid(), bytesOf("UFIRST00"));
    EXPECT_EQ(a->uid(), bytesOf("UTWIN000"));
    EXPECT_EQ(b->uid(), bytesOf("UTWIN000"));
    EXPECT_THAT(column(1), ElementsAre("0x13", "0x11", "0x12"));
    EXPECT_THAT(column(2), ElementsAre("UFIRST00", "UTWIN000", "UTWIN000"));
}

// Rows are written in order and the first failure stops the update: earlier rows stay written,
// later ones are not tried.
TEST_F(EditorWindow, UpdateErrorEndsAtThatRowAndKeepsTheTable) {
    struct Case {
        const char *name;
        QString row0, row1;
        std::function<void(sim::SimBus &)> fault;
        bool row0Written;  // row 0 comes before the failing row
        const char *errorText;
    };
    const std::vector<Case> cases = {
        {"second cable gone since the scan", "UNEWAAAA", "UNEWBBBB",
         [](sim::SimBus &b) { b.removeCable(b.cable(1)); }, true, "USB Not Opened"},
        {"second cable unplugged once listed", "UNEWAAAA", "UNEWBBBB",
         [](sim::SimBus &b) { b.cable(1)->disconnectAfter(0); }, true, ""},
        {"second cable's UID read times out", "UNEWAAAA", "UNEWBBBB",
         [](sim::SimBus &b) { b.cable(1)->failNextOut(assp_mode::EP_UID_OUT, sim::Status::Timeout); }, true, ""},
        // More than 8 bytes once encoded: refused before that cable is written.
        {"non-ASCII text in the first row", QString::fromUtf8("U\u00c4BCDEFG"), "UNEWBBBB",
         [](sim::SimBus &) {}, false, "9 bytes"},
        {"non-ASCII short text", QString::fromUtf8("\u00e9t\u00e9"), "UNEWBBBB", [](sim::SimBus &) {}, false,
         "bytes"},
        // Eight characters (code points, not UTF-16 units), eleven bytes.
        {"character outside the BMP", QString::fromUtf8("ABCDEFG\U0001F600"), "UNEWBBBB", [](sim::SimBus &) {},
         false, "11 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::ScopedSimBus two;
        auto a = two->addCable(config("a", 1, {1}, 3, bytesOf("UAAAAAAA")));
        // Keeping this pointer lets the stored UID be checked even in the case that removes the
        // cable from the bus.
        auto b = two->addCable(config("b", 1, {2}, 3, bytesOf("UBBBBBBB")));
        press(window->scanBtn);
        ASSERT_EQ(rows(), 2);
        setUidCell(0, c.row0);
        setUidCell(1, c.row1);
        // Applied after the scan and the edits, so both rows are in the table and the fault meets
        // the update, not the scan.
        c.fault(two.bus());

        const std::string err = pressCapturingStderr(window->updateBtn);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_THAT(err, HasSubstr("Update"));
        EXPECT_THAT(err, HasSubstr(c.errorText));
        EXPECT_EQ(a->uid(), bytesOf(c.row0Written ? "UNEWAAAA" : "UAAAAAAA"));
        // Row 0 is either written completely, 3 commands, or not touched; a refused text must not
        // leave a half-written UID.
        EXPECT_EQ(uidWrites(*a), c.row0Written ? 3u : 0u);
        EXPECT_EQ(uidWrites(*b), 0u);
        EXPECT_EQ(b->uid(), bytesOf("UBBBBBBB"));
        // The handle must be closed on the error path as well, or the next scan could not be
        // relied on to open the cable.
        EXPECT_FALSE(a->handleOpen());
        // No box, no scan: the table keeps the texts as they were.
        EXPECT_TRUE(finishedBoxes().empty());
        EXPECT_THAT(column(2), ElementsAre(c.row0, c.row1));

        // The window stays usable.
        press(window->scanBtn);
        // The second cable may be gone or still unplugged, which can end this scan early, so just
        // the first row is certain. It shows what the failed update left in the first cable.
        EXPECT_GE(rows(), 1);
        EXPECT_EQ(cell(0, 2), c.row0Written ? "UNEWAAAA" : "UAAAAAAA");
    }
    EXPECT_EQ(bus->errorsText(), "");
}

}  // namespace
