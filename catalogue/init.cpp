#include "catalogue/init.h"

#include "codes/base_transform.h"
#include "catalogue/cables.h"
#include "catalogue/devices.h"
#include "catalogue/families.h"
#include "catalogue/messages.h"
#include "catalogue/settings.h"
#include "catalogue/spi_flash.h"

#include <QVariant>

namespace sq {

namespace {
enum class Phase { NotStarted, Running, Done };
Phase g_phase = Phase::NotStarted;
}  // namespace

bool initialised() { return g_phase == Phase::Done; }

void init() {
    // A call made while the start-up itself runs (an accessor used by a later
    // step) finds the steps before it done and must not start over.
    if (g_phase != Phase::NotStarted)
        return;
    g_phase = Phase::Running;
    try {
        // The file readers would start here, but that library builds on the
        // catalogue and its start-up only starts the conversions, so the
        // catalogue does that part itself; the library start-up starts the
        // file readers right after.
        base_transform::init();

        detail::openSettings();
        detail::clearMsgList();

        // The SPI flash list, read from "data/spi/spi.ini" when it exists.
        ExFlashes::load();

        // The device table, then the family and package maps built from it.
        devices();
        familiesDict();
        packages();

        // Clock frequencies, then the current cable from the one stored setting.
        Frequency::FREQ_MAP();
        detail::buildCableList(settings().value(QString::fromUtf8(SQKeys::cable_data)));

        QuitQueue();
        MsgQueue();

        exit_code = EXITCODE::no_error;
    } catch (...) {
        g_phase = Phase::NotStarted;
        throw;
    }
    g_phase = Phase::Done;
}

}  // namespace sq
