#include "FuzzHarness.h"

#include "USBTokenProviderItem.h"
#include "USBTokenProviderStore.h"
#include "UserDefault.h"

#include <QLoggingCategory>

// The stored module list: whatever bytes the settings hold under the list's key, as another
// version of the program or a hand-edited settings file may have left them.
namespace qmfuzz {

namespace {

void setUp() {
    startApplication();
    // Most inputs are no list, and the store logs why for each: noise at this rate.
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmark.dscsigner.settings.warning=false"));
}

void run(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const std::optional<QList<USBTokenProviderItem>> list = USBTokenProviderItem::decodeList(bytes);
    if (list) {
        // A list that was read can be written back, and reads back the same.
        const QByteArray written = USBTokenProviderItem::encodeList(*list);
        check(!written.isEmpty(), "a list that was read cannot be written");
        const auto again = USBTokenProviderItem::decodeList(written);
        check(again.has_value(), "a written list cannot be read");
        check(*again == *list, "a list changes on its way through the store");
    }

    // The store gives the readable list or an empty one, and leaves the stored bytes alone.
    check(UserDefaults::tokenProviderList().setWrappedValue(bytes),
          "the settings cannot be written");
    const std::optional<QList<USBTokenProviderItem>> loaded =
        USBTokenProviderStore::loadTokenProviders();
    check(loaded.has_value(), "stored bytes read as nothing stored");
    check(*loaded == list.value_or(QList<USBTokenProviderItem>{}),
          "the store reads another list than the bytes hold");
    check(UserDefaults::tokenProviderList().wrappedValue() == bytes,
          "reading the list changed what is stored");
}

} // namespace

const Harness& moduleListHarness() {
    static const Harness harness{"module-list", setUp, run};
    return harness;
}

} // namespace qmfuzz
