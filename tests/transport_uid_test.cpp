// Reading and writing the UID stored in the cable.
#include "tests/transport_test_util.h"

#include "common/errors.h"

#include <QRegularExpression>
#include <QString>

using namespace transport_test;
using sim::BusEvent;
using sim::Status;

namespace {

// Checks how a UID travels to and from the simulated cable, with commands going out on endpoint
// 0x03 and answers coming back on 0x83. The fixture turns the bus log into short step strings, so
// a test can compare the exact order of transfers and pauses in one go. Opening the cable clears
// the log first, so the steps begin after the open. Parameterized suites cover the stored values,
// transfers that fail and commands the cable takes only in part; the last two add their fault
// rules after the open, so a rule's skip count starts at the first UID command.
class Uid : public SimFixture {
protected:
    // The UID channel and the pauses, as "OUT 5", "SLEEP 0.1", "IN 4".
    std::vector<std::string> uidSteps() const {
        std::vector<std::string> out;
        // No event is dropped: those on other endpoints keep their full text, so a stray transfer
        // breaks the comparison instead of going unnoticed.
        for (const auto &e : sim->log()) {
            std::string s;
            if (e.kind == BusEvent::Kind::Sleep)
                s = e.text();
            else if (e.kind == BusEvent::Kind::Out && e.endpoint == 0x03)
                s = "OUT " + std::to_string(e.data.size());
            else if (e.kind == BusEvent::Kind::In && e.endpoint == 0x83)
                s = "IN " + std::to_string(e.data.size());
            else
                s = e.text();
            // The size is that of the data that moved, so a 4-byte read that times out empty shows
            // as "IN 0 TIMEOUT".
            if (e.kind != BusEvent::Kind::Sleep && e.status != Status::Ok)
                s += std::string(" ") + sim::statusName(e.status);
            out.push_back(s);
        }
        return out;
    }
};

// The text in what becomes part of the test name, so it may hold only letters, digits and
// underscores and must be unique in the suite.
struct StoredUid {
    const char *what;
    Bytes stored;
};

class UidRead : public Uid, public ::testing::WithParamInterface<StoredUid> {};

TEST_P(UidRead, OneCharacterPerStoredByte) {
    addCable(1, {1}, GetParam().stored);
    openOne();
    std::string uid = usb.getUid();
    // Compared through iterators because the UID may hold zero bytes: a blank one is eight of
    // them, and a C string would end at the first.
    EXPECT_EQ(Bytes(uid.begin(), uid.end()), GetParam().stored);
    // As Latin-1 each byte is the character with the same code.
    QString text = QString::fromLatin1(uid.data(), static_cast<int>(uid.size()));
    // An ASSERT because the loop indexes eight characters. Read as UTF-8, the stored pair C3 A9
    // would merge into one character; Latin-1 keeps two.
    ASSERT_EQ(text.size(), 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(text[k].unicode(), GetParam().stored[static_cast<size_t>(k)]);
}

INSTANTIATE_TEST_SUITE_P(Cases, UidRead,
                         ::testing::Values(StoredUid{"blank", Bytes(8, 0)},
                                           StoredUid{"letters", {'U', '1', 'A', '2', 'B', '3', 'C', '4'}},
                                           StoredUid{"high_bytes", {0x80, 0xFF, 0xC3, 0xA9, 0x00, 0x7F, 0x9F, 0xA0}}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(Uid, GetUidSendsTwoReadCommandsAndReadsTwoAnswers) {
    addCable(1, {1}, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    openOne();
    EXPECT_EQ(usb.getUid(), "ABCDEFGH");
    // The second command goes out only after the first answer has been read.
    EXPECT_EQ(uidSteps(), (std::vector<std::string>{"OUT 6", "IN 4", "OUT 6", "IN 4"}));
    auto out = transfers(0x03);
    auto in = transfers(0x83);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data, assp_mode::uidReadWord(0x00));
    EXPECT_EQ(out[1].data, assp_mode::uidReadWord(0x01));
    for (const auto &e : out)
        EXPECT_EQ(e.timeoutMs, std::optional<unsigned>(1000));
    // Only the commands carry the 1000 ms bound; the answer reads are started without a time-out
    // of their own.
    for (const auto &e : in) {
        EXPECT_EQ(e.requested, 4u);
        EXPECT_FALSE(e.timeoutMs.has_value());
    }
}

TEST_F(Uid, SetUidSendsPrepareAndTwoWordsWithPausesBetween) {
    auto c = addCable();
    openOne();
    const Bytes uid = {'U', '7', 'K', '2', 'P', '9', 'Z', 'A'};
    usb.setUid(uid);
    // The pauses stand between the writes only; none follows the last word.
    EXPECT_EQ(uidSteps(), (std::vector<std::string>{"OUT 5", "SLEEP 0.1", "OUT 10", "SLEEP 0.1", "OUT 10"}));
    auto out = transfers(0x03);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].data, assp_mode::uidPrepareRow());
    // Word 0x00 takes the first four characters and word 0x01 the last four. All eight differ, so
    // swapped halves or bytes would show.
    EXPECT_EQ(out[1].data, assp_mode::uidWriteWord(0x00, {'U', '7', 'K', '2'}));
    EXPECT_EQ(out[2].data, assp_mode::uidWriteWord(0x01, {'P', '9', 'Z', 'A'}));
    for (const auto &e : out)
        EXPECT_FALSE(e.timeoutMs.has_value());
    // In virtual time: 0.1 s after the prepare, 0.1 s after the first word.
    EXPECT_DOUBLE_EQ(out[1].time - out[0].time, 0.1);
    EXPECT_DOUBLE_EQ(out[2].time - out[1].time, 0.1);
    EXPECT_EQ(c->uid(), uid);
    EXPECT_EQ(c->errorsText(), "");
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(usb.getUid(), "U7K2P9ZA");
}

TEST_F(Uid, SetUidWithoutUidWritesAndPrintsADefault) {
    auto c = addCable();
    openOne();
    // No value and an empty value both ask for a default; this is why length zero is not among the
    // rejected lengths.
    for (auto uid : {std::optional<Bytes>{}, std::optional<Bytes>{Bytes{}}}) {
        console.clear();
        usb.setUid(uid);
        ASSERT_EQ(console.lines().size(), 1u);
        const std::string line = console.lines()[0];
        EXPECT_TRUE(QRegularExpression("^b'U[0-9A-Z]{7}'$").match(QString::fromStdString(line)).hasMatch()) << line;
        Bytes stored = c->uid();
        // Ties the printed line to what the cable really holds, not just to the right pattern.
        EXPECT_EQ("b'" + std::string(stored.begin(), stored.end()) + "'", line);
        std::string seven(stored.begin() + 1, stored.end());
        // Sorting brings equal characters together, so adjacent_find reaching the end means that
        // the seven after the U all differ. For U7K2P9ZA the sorted rest is 279AKPZ. The leading U
        // is left out and may come again.
        std::sort(seven.begin(), seven.end());
        EXPECT_EQ(std::adjacent_find(seven.begin(), seven.end()), seven.end()) << line;
    }
}

TEST_F(Uid, SetUidOfAnotherLengthFailsBeforeSending) {
    auto c = addCable(1, {1}, {'O', 'L', 'D', 'U', 'I', 'D', '0', '1'});
    openOne();
    // Lengths on both sides of eight: a short UID is not padded and a long one is not cut.
    for (size_t n : {1u, 4u, 7u, 9u, 16u}) {
        EXPECT_THROW(usb.setUid(Bytes(n, 'X')), util::ValueError) << n;
    }
    // The log was emptied by the open, so this rules out the prepare command and the pauses as
    // well as the words.
    EXPECT_TRUE(sim->log().empty());
    EXPECT_EQ(c->uid(), (Bytes{'O', 'L', 'D', 'U', 'I', 'D', '0', '1'}));
}

TEST_F(Uid, UidOperationsLeaveTheQueueAlone) {
    auto c = addCable();
    openOne();
    // Left unsent on purpose: the queue belongs to the command stream on endpoint 0x02, which UID
    // traffic must neither flush nor clear.
    usb.send_buffer.append("9B0000");
    usb.setUid(Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    usb.getUid();
    EXPECT_EQ(usb.send_buffer.bytes(), hx("9B 00 00"));
    EXPECT_TRUE(c->outs(0x02).empty());
}

TEST_F(Uid, WithoutCableBothFailBeforeAnyByte) {
    // The cable is on the bus but never opened, so the calls fail for want of an open device.
    addCable();
    EXPECT_THROW(usb.getUid(), util::IOError);
    EXPECT_THROW(usb.setUid(Bytes(8, 'A')), util::IOError);
    EXPECT_THROW(usb.setUid(), util::IOError);
    EXPECT_TRUE(sim->log().empty());
}

// The failed transfer itself is the last entry in steps, with its status appended.
struct UidFault {
    const char *what;
    sim::FaultRule rule;
    std::vector<std::string> steps;  // what happened before the error
};

class SetUidFault : public Uid, public ::testing::WithParamInterface<UidFault> {};

TEST_P(SetUidFault, StopsAtTheFailedTransfer) {
    auto c = addCable(1, {1}, {'O', 'L', 'D', 'U', 'I', 'D', '0', '1'});
    openOne();
    c->addFault(GetParam().rule);
    EXPECT_THROW(usb.setUid(Bytes{'N', 'E', 'W', 'U', 'I', 'D', '0', '2'}), util::UsbError);
    // An exact match also shows that nothing is retried and no pause follows the failure.
    EXPECT_EQ(uidSteps(), GetParam().steps);
}

// Within one setUid, skip 0 hits the prepare, 1 the first word and 2 the second word.
sim::FaultRule uidOut(size_t skip, Status st) { return outFault(0x03, skip, st); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SetUidFault,
    ::testing::Values(UidFault{"prepare_times_out", uidOut(0, Status::Timeout), {"OUT 5 TIMEOUT"}},
                      UidFault{"first_word_fails", uidOut(1, Status::Io), {"OUT 5", "SLEEP 0.1", "OUT 10 IO"}},
                      UidFault{"unplugged_at_second_word", uidOut(2, Status::NoDevice),
                               {"OUT 5", "SLEEP 0.1", "OUT 10", "SLEEP 0.1", "OUT 10 NO_DEVICE"}}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Uid, FailedSecondWordLeavesTheFirstWritten) {
    auto c = addCable(1, {1}, {'O', 'L', 'D', 'U', 'I', 'D', '0', '1'});
    openOne();
    c->addFault(uidOut(2, Status::Io));
    EXPECT_THROW(usb.setUid(Bytes{'N', 'E', 'W', 'U', 'I', 'D', '0', '2'}), util::UsbError);
    // The write is not atomic: word 0x00 is already NEWU while word 0x01 is still ID01, and
    // nothing rolls the first one back.
    EXPECT_EQ(c->uid(), (Bytes{'N', 'E', 'W', 'U', 'I', 'D', '0', '1'}));
}

// A UID command the cable takes only part of: the rest follows, so the
// cable sees whole commands, or the operation fails naming what went.
sim::FaultRule uidCut(size_t skip, size_t taken) { return shortOut(0x03, skip, taken); }

struct UidCutCase {
    const char *what;
    bool set;  // setUid, else getUid
    std::vector<sim::FaultRule> faults;
    const char *error;  // a piece of the error, or nullptr when the operation succeeds
    Bytes stored;       // the cable's UID afterwards
};

// The two UIDs differ in both four-byte halves, so the stored value tells which words were
// written.
const Bytes OLD_UID = {'O', 'L', 'D', 'U', 'I', 'D', '0', '1'};
const Bytes NEW_UID = {'N', 'E', 'W', 'U', 'I', 'D', '0', '2'};

class UidShortWrite : public Uid, public ::testing::WithParamInterface<UidCutCase> {};

TEST_P(UidShortWrite, CableSeesWholeCommands) {
    const auto &p = GetParam();
    auto c = addCable(1, {1}, OLD_UID);
    openOne();
    for (const auto &f : p.faults)
        c->addFault(f);
    try {
        if (p.set)
            usb.setUid(NEW_UID);
        else
            EXPECT_EQ(usb.getUid(), "OLDUID01");
        EXPECT_FALSE(p.error) << "no error";
    } catch (const util::UsbError &e) {
        // Keeps a null error from reaching find, which needs a real string, when a case meant to
        // succeed throws.
        ASSERT_TRUE(p.error) << e.what();
        EXPECT_NE(std::string(e.what()).find(p.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(c->uid(), p.stored);
    EXPECT_EQ(c->errorsText(), "");
}

// Two rules with skip 2 hit the second word and then its rest. With 5 and 2 bytes taken, a third
// transfer carries the last 3 of the 10. With 5 and then 0, the operation gives up, the error
// counts 5 of 10, and word 0x01 keeps ID01.
INSTANTIATE_TEST_SUITE_P(
    Cases, UidShortWrite,
    ::testing::Values(UidCutCase{"read_command_cut", false, {uidCut(0, 3), uidCut(1, 1)}, nullptr, OLD_UID},
                      UidCutCase{"read_command_not_taken", false, {uidCut(0, 0)},
                                 "0 of 6 bytes went", OLD_UID},
                      UidCutCase{"prepare_cut", true, {uidCut(0, 4)}, nullptr, NEW_UID},
                      UidCutCase{"second_word_cut_twice", true, {uidCut(2, 5), uidCut(2, 2)}, nullptr, NEW_UID},
                      UidCutCase{"second_word_rest_not_taken", true, {uidCut(2, 5), uidCut(2, 0)},
                                 "5 of 10 bytes went", {'N', 'E', 'W', 'U', 'I', 'D', '0', '1'}}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Uid, GetUidAnswerTimeoutEndsTheRead) {
    auto c = addCable();
    openOne();
    c->failNextIn(0x83, Status::Timeout);
    EXPECT_THROW(usb.getUid(), util::UsbError);
    // The first command went out, its answer never came, and the second command is not sent.
    EXPECT_EQ(uidSteps(), (std::vector<std::string>{"OUT 6", "IN 0 TIMEOUT"}));
}

}  // namespace
