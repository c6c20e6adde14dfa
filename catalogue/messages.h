#pragma once
// The vocabulary the programming flows report with: message records and their
// builders, the fixed message texts, the two bounded queues, the result codes
// with the process-wide last code, and the status-register bit tests.
#include "common/errors.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <array>
#include <concepts>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace sq {

// One message: text, level (0 information, 1 warning, 2 error; not range
// checked) and a detail flag. Each record owns its own `flag` list.
struct MsgData {
    int level = 0;
    std::vector<std::string> flag{"Info", "Warn", "Error", ""};
    std::string msg;
    bool detail = false;

    MsgData() = default;
    MsgData(std::string msg, int level = 0, bool detail = false)
        : level(level), msg(std::move(msg)), detail(detail) {}
    MsgData(const char *msg, int level = 0, bool detail = false)
        : MsgData(std::string(msg ? msg : ""), level, detail) {}
    MsgData(const QString &msg, int level = 0, bool detail = false)
        : MsgData(msg.toStdString(), level, detail) {}
    // Any other value is stored as its usual text form: an integer as decimal digits.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    MsgData(T msg, int level = 0, bool detail = false) : MsgData(std::to_string(msg), level, detail) {}

    bool operator==(const MsgData &) const = default;
};

// The builders: a new record with the message and its level, detail false.
template <typename T>
MsgData msg(const T &message) { return MsgData(message, 0); }
template <typename T>
MsgData msg_info(const T &message) { return MsgData(message, 0); }
template <typename T>
MsgData msg_warn(const T &message) { return MsgData(message, 1); }
template <typename T>
MsgData msg_error(const T &message) { return MsgData(message, 2); }

// Fixed message texts.
struct Messages {
    static constexpr char no_cable_connection[] = "No USB Cable Connection";
    static constexpr char no_devices_found[] = "No Orvex devices found!";
    static constexpr char device_open_failed[] = "USB Cable open failed!";
};

// A bounded first-in first-out queue. The program is single-threaded, so a
// put into a full queue or a get from an empty one fails (util::IndexError)
// instead of waiting for ever.
template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t maxsize) : maxsize_(maxsize) {}
    void put(T item) {
        if (full())
            throw util::IndexError("queue is full");
        items_.push_back(std::move(item));
    }
    T get() {
        if (items_.empty())
            throw util::IndexError("queue is empty");
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    std::size_t size() const { return items_.size(); }
    std::size_t maxsize() const { return maxsize_; }
    bool empty() const { return items_.empty(); }
    bool full() const { return items_.size() >= maxsize_; }

private:
    std::size_t maxsize_;
    std::deque<T> items_;
};

// The two queues of the catalogue, created empty at its start-up.
BoundedQueue<QVariant> &QuitQueue();  // room for 1
BoundedQueue<MsgData> &MsgQueue();    // room for 1000

// Result codes of the programming flows.
struct EXITCODE {
    static constexpr char description[] = "version 0.1\nupdate on 2021.9.2";

    static constexpr int no_error = 0x00;
    static constexpr int error_crc = 0x01;
    static constexpr int error_bad_cmd = 0x02;
    static constexpr int error_id_failed = 0x03;
    static constexpr int error_timeout = 0x04;
    static constexpr int error_usercode_all01 = 0x05;
    static constexpr int error_sram_erase_failed = 0x10;
    static constexpr int error_sram_program_failed = 0x11;
    static constexpr int error_sram_program_verify_failed = 0x12;
    static constexpr int error_flash_erase_failed = 0x20;
    static constexpr int error_flash_program_verify_failed = 0x21;
    static constexpr int error_flash_program_no_wakeup = 0x22;
    static constexpr int error_no_cable_found = 0x30;
    static constexpr int error_no_device_found = 0x31;
    static constexpr int error_ftdi_open_failed = 0x32;
    static constexpr int error_t7p_open_failed = 0x33;
    static constexpr int error_lpt_open_failed = 0x34;
    static constexpr int error_cable_lost = 0x35;
    static constexpr int error_ftdi_ee_not_programmed = 0x36;
    static constexpr int error_spi_not_found = 0x40;
    static constexpr int error_spi_not_match = 0x41;
    static constexpr int error_spi_erase_failed = 0x42;
    static constexpr int error_spi_verify_failed = 0x43;
    static constexpr int error_file_not_found = 0x50;
    static constexpr int error_fs_file_not_found = 0x51;
    static constexpr int error_fw_file_not_found = 0x52;
    static constexpr int error_acbin_file_not_found = 0x53;
    static constexpr int error_csrbin_file_not_found = 0x54;
    static constexpr int error_keys_setting_failed = 0x55;
    static constexpr int error_device_setting_failed = 0x56;
    static constexpr int error_operation_setting_failed = 0x57;
    static constexpr int error_output_setting_failed = 0x58;
    static constexpr int error_sip_spi_not_found = 0x60;
    static constexpr int error_unsupported_operation = 0x80;
    static constexpr int error_unsupported_cable = 0x81;
    static constexpr int error_vld_down = 0xA0;
    static constexpr int error_por_down = 0xA1;
    static constexpr int error_daisy_chain_setting_failed = 0xE0;
    static constexpr int operation_bypass = 0xF0;
    static constexpr int operation_print_usage = 0xF1;
    static constexpr int error_unkown_error = 0xFE;

    struct Code {
        std::string_view name;
        int value;
    };
    // Every code with its name, in declaration order.
    static const std::array<Code, 41> &codes();
};

// The last result code stored by a flow; 0 (no_error) when the catalogue
// starts. Assigned directly by name; nothing resets it.
inline int exit_code = EXITCODE::no_error;

// Bit tests on the FPGA status register, given as hexadecimal digits (either
// case, any length). A text that is not hexadecimal throws util::ValueError.
struct StatusCodes {
    static bool hasErr(std::string_view statuscode);        // any of bits 0-3
    static bool hasVld(std::string_view statuscode);        // bit 12
    static bool hasPOR(std::string_view statuscode);        // bit 16
    static bool hasDoneFinal(std::string_view statuscode);  // bit 13
};

}  // namespace sq

Q_DECLARE_METATYPE(sq::MsgData)

