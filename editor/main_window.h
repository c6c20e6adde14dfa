#pragma once
// The editor's one window: scan the bus for cables, generate UIDs, write
// them into the cables, clear the table.
#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

class QPushButton;
class QTableWidget;

namespace T7P_UID_Editor {

// Window texts.
inline const QString WINDOW_TITLE = QStringLiteral("Orvex T7P Cable UID Editor v0.2 [Xaddr=h09,Yaddr=h00~h01]");
inline const QString MODULE_TEXT = QStringLiteral("Orvex SQT7P");
inline const QString NULL_UID_TEXT = QStringLiteral("Null");
QStringList tableHeaderLabels();

// libusb speed code -> the Speed cell; codes not listed give an empty cell.
const std::map<int, QString> &speed_type();

// "0x" then the bus and each port of the path, in decimal, no separator.
QString locationText(int bus, const std::vector<int> &port_numbers);

// "U" and seven distinct characters from 0-9 and A-Z.
QString generatedUid();

// The cell text brought to 8 characters (code points): zero-filled at the
// front, or after a leading sign; longer texts keep their first 8.
QString fittedUid(const QString &text);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    QSize sizeHint() const override;

    QPushButton *scanBtn = nullptr;
    QPushButton *fillUIDBtn = nullptr;
    QPushButton *updateBtn = nullptr;
    QPushButton *clearTableBtn = nullptr;
    QTableWidget *cablesTable = nullptr;

public slots:
    void onScanBtnClicked();
    void onClearTableBtnClicked();
    void onFillRandUID();
    void onUpdateBtnclicked();

private:
    void scan();
    // Writes each row's UID cell into the cable now at that row's position.
    void writeRows();
    void appendRow(const QString &location, const QString &uid, const QString &speed);
};

}  // namespace T7P_UID_Editor
