#include "editor/main_window.h"

#include "common/console.h"
#include "common/errors.h"
#include "transport/assp_mode.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <exception>
#include <string>

namespace T7P_UID_Editor {

namespace {

// Counts characters in the table and bytes in the cable; writeRows checks that the two agree
// before writing.
constexpr int UID_LENGTH = 8;
constexpr int UID_COLUMN = 2;

// An error that ends a handler must never reach Qt's event loop: it is
// written as one line on standard error and the window carries on. True when
// the body ran to its end.
template <typename F>
bool guarded(const char *what, F &&body) {
    // The result lets a caller skip its follow-up steps after a failure, as onUpdateBtnclicked
    // does.
    try {
        body();
        return true;
    } catch (const std::exception &e) {
        std::string text = e.what();
        // Line breaks inside the exception text become spaces, so one failure stays one line of
        // output.
        for (char &c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::fprintf(stderr, "%s failed: %s\n", what, text.c_str());
    } catch (...) {
        std::fprintf(stderr, "%s failed: unknown error\n", what);
    }
    std::fflush(stderr);
    return false;
}

// A UID as text: one character per stored byte, the character's code the byte.
QString uidText(const char *bytes, size_t size) {
    // Latin-1 maps every byte value to one character, so no UID byte is lost or merged, and the
    // explicit size keeps zero bytes that would otherwise end the text.
    return QString::fromLatin1(bytes, static_cast<int>(size));
}
QString uidText(const std::string &bytes) { return uidText(bytes.data(), bytes.size()); }

// Blank means exactly eight zero bytes. A shorter result, or one with a single non-zero byte, is
// shown as it is.
bool isBlank(const QString &uid) {
    return uid.size() == UID_LENGTH && uid.count(QChar(0)) == UID_LENGTH;
}

}  // namespace

QStringList tableHeaderLabels() {
    return {QStringLiteral("Module"), QStringLiteral("Location"),
            QStringLiteral("UID\n(Length=8,starts with 'U')"), QStringLiteral("Speed")};
}

const std::map<int, QString> &speed_type() {
    static const std::map<int, QString> table = {
        {1, QStringLiteral("Low-Speed")},
        {2, QStringLiteral("Full Speed")},
        {3, QStringLiteral("High Speed")},
        {4, QStringLiteral("SuperSpeed")},
    };
    return table;
}

QString locationText(int bus, const std::vector<int> &port_numbers) {
    // Bus 1 with ports 2 and 4 gives "0x124".
    return QStringLiteral("0x") + QString::fromStdString(assp_mode::locationDigits(bus, port_numbers));
}

QString generatedUid() {
    const assp_mode::Bytes uid = assp_mode::defaultUid();
    return uidText(reinterpret_cast<const char *>(uid.data()), uid.size());
}

QString fittedUid(const QString &text) {
    // Counting code points instead of UTF-16 units keeps a character outside the basic plane from
    // being cut in half.
    QVector<uint> cps = text.toUcs4();
    if (cps.size() > UID_LENGTH) {
        cps.resize(UID_LENGTH);
    } else if (cps.size() < UID_LENGTH) {
        // Zeros go in behind a leading sign: "-12" becomes "-0000012", while "12" becomes
        // "00000012" and an empty text "00000000".
        int at = (!cps.isEmpty() && (cps[0] == '+' || cps[0] == '-')) ? 1 : 0;
        cps.insert(at, UID_LENGTH - cps.size(), uint('0'));
    }
    return QString::fromUcs4(cps.constData(), cps.size());
}

MainWindow::MainWindow() : QMainWindow(nullptr) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(WINDOW_TITLE);

    // Widgets and layouts are created without a parent. Installing them in the group box, the
    // central widget and finally the window hands them to Qt's parent tree, which deletes them;
    // the member pointers only refer to them.
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    scanBtn = new QPushButton(QStringLiteral("\u2460 Scan T7P"));
    scanBtn->setObjectName(QStringLiteral("scanBtn"));
    connect(scanBtn, &QPushButton::clicked, this, &MainWindow::onScanBtnClicked);
    fillUIDBtn = new QPushButton(QStringLiteral("\u2461 Generate UID"));
    fillUIDBtn->setObjectName(QStringLiteral("fillUIDBtn"));
    connect(fillUIDBtn, &QPushButton::clicked, this, &MainWindow::onFillRandUID);
    updateBtn = new QPushButton(QStringLiteral("\u2462 Update UID to Cable!!"));
    updateBtn->setObjectName(QStringLiteral("updateBtn"));
    connect(updateBtn, &QPushButton::clicked, this, &MainWindow::onUpdateBtnclicked);
    buttonRow->addWidget(scanBtn);
    buttonRow->addWidget(fillUIDBtn);
    buttonRow->addWidget(updateBtn);
    buttonRow->addStretch();

    auto *groupLayout = new QVBoxLayout;
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->addLayout(buttonRow);
    auto *group = new QGroupBox;
    group->setLayout(groupLayout);

    cablesTable = new QTableWidget(0, 4);
    cablesTable->setObjectName(QStringLiteral("cablesTable"));
    cablesTable->setHorizontalHeaderLabels(tableHeaderLabels());
    // The columns share the full table width, so the user cannot resize them by hand.
    cablesTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    auto *bottomRow = new QHBoxLayout;
    bottomRow->addStretch();
    clearTableBtn = new QPushButton(QStringLiteral("Clear Table"));
    clearTableBtn->setObjectName(QStringLiteral("clearTableBtn"));
    bottomRow->addWidget(clearTableBtn);
    connect(clearTableBtn, &QPushButton::clicked, this, &MainWindow::onClearTableBtnClicked);

    auto *central = new QWidget;
    auto *mainLayout = new QVBoxLayout(central);
    mainLayout->addWidget(group);
    mainLayout->addWidget(cablesTable);
    mainLayout->addLayout(bottomRow);
    setCentralWidget(central);
}

QSize MainWindow::sizeHint() const { return QSize(666, 500); }

void MainWindow::onScanBtnClicked() {
    // The work sits in scan so that an exception from USB access ends there and not in Qt's event
    // loop.
    guarded("Scan", [this] { scan(); });
}

void MainWindow::scan() {
    // The old rows go before the bus is touched, so a scan that fails leaves only the rows read so
    // far, never stale ones.
    cablesTable->clearContents();
    cablesTable->setRowCount(0);

    assp_mode::LibUSB usb;
    const auto cables = usb.listDevices();
    for (size_t i = 0; i < cables.size(); ++i) {
        const auto &cable = *cables[i];
        QString location = locationText(cable.bus, cable.port_numbers);
        // The index into the cable list is also the position to open. The cable is closed again
        // before the next one is opened.
        usb.open_device(static_cast<int>(i));
        QString uid = uidText(usb.getUid());
        usb.closeDevice();
        // Eight zero characters would look like an empty cell, so a blank cable shows the
        // placeholder that writeRows later recognises and skips.
        if (isBlank(uid))
            uid = NULL_UID_TEXT;
        auto speed = speed_type().find(cable.speed);
        appendRow(location, uid, speed == speed_type().end() ? QString() : speed->second);
    }
}

void MainWindow::appendRow(const QString &location, const QString &uid, const QString &speed) {
    const int r = cablesTable->rowCount();
    cablesTable->setRowCount(r + 1);
    const QString texts[4] = {MODULE_TEXT, location, uid, speed};
    for (int c = 0; c < 4; ++c) {
        auto *item = new QTableWidgetItem(texts[c]);
        // Only the UID cell can be edited; the other three describe the cable.
        if (c != UID_COLUMN)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        // The table takes ownership of the item.
        cablesTable->setItem(r, c, item);
    }
}

void MainWindow::onClearTableBtnClicked() {
    // Empties the table only; no cable is opened or changed.
    cablesTable->clearContents();
    cablesTable->setRowCount(0);
}

void MainWindow::onFillRandUID() {
    const int n = cablesTable->rowCount();
    // setItem deletes the cell's previous item. Every row gets a UID of its own, including rows
    // that already had one, and nothing reaches a cable until the update.
    for (int r = 0; r < n; ++r)
        cablesTable->setItem(r, UID_COLUMN, new QTableWidgetItem(generatedUid()));
}

void MainWindow::onUpdateBtnclicked() {
    // After a failure there is no message box and no new scan, so the user's edits stay in the
    // table. Rows handled before the failing one have already been written.
    if (!guarded("Update", [this] { writeRows(); }))
        return;
    // Shown without waiting, so the handler goes straight on to the scan.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Information"),
                                QStringLiteral("Finished."), QMessageBox::Ok, this);
    // The box outlives this handler, so it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    // Reads the UIDs back, so the table shows what the cables now report instead of what was
    // typed.
    onScanBtnClicked();
}

void MainWindow::writeRows() {
    assp_mode::LibUSB usb;
    const int n = cablesTable->rowCount();
    for (int r = 0; r < n; ++r) {
        // A cell without an item counts as empty text, which fittedUid turns into eight zeros.
        const QTableWidgetItem *item = cablesTable->item(r, UID_COLUMN);
        const QString t = item ? item->text() : QString();
        // The row's cable is whichever now sits at position r on the bus.
        usb.open_device(r);
        const QString current = uidText(usb.getUid());
        // "Null" is the placeholder of a blank cable, never a UID to write.
        if (t == current || t == NULL_UID_TEXT) {
            util::console("uid is the same,do not Update.");
        } else {
            const QString fitted = fittedUid(t);
            const QByteArray bytes = fitted.toUtf8();
            // Eight characters can take more than eight bytes: seven ASCII letters and one "é"
            // make nine. Since fittedUid yields eight characters, what passes here is exactly
            // eight ASCII bytes.
            if (bytes.size() > UID_LENGTH) {
                // Closed by hand because the throw skips the close at the end of the loop body.
                usb.closeDevice();
                throw util::ValueError(QStringLiteral("the UID \"%1\" in row %2 takes %3 bytes; a cable holds %4")
                                           .arg(fitted)
                                           .arg(r + 1)
                                           .arg(bytes.size())
                                           .arg(UID_LENGTH)
                                           .toStdString());
            }
            usb.setUid(assp_mode::Bytes(bytes.begin(), bytes.end()));
        }
        usb.closeDevice();
    }
}

}  // namespace T7P_UID_Editor
