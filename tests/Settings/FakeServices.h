#pragma once

#include "Veltrane/Core/Settings/SettingsServices.h"

#include <QSet>
#include <QString>

#include <optional>

namespace veltrane::test {

// The photo drop and the app export as the Mirror pane sees them: plain fields.
class FakePhotoDrop : public PhotoDropService {
public:
    bool enabled = true, clipboard = true, thumbnail = true;
    std::optional<QString> last;
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override {
        enabled = on;
        emit changed();
    }
    bool copyToClipboard() const override { return clipboard; }
    void setCopyToClipboard(bool on) override { clipboard = on; }
    bool showFloatingThumbnail() const override { return thumbnail; }
    void setShowFloatingThumbnail(bool on) override { thumbnail = on; }
    std::optional<QString> lastDroppedName() const override { return last; }
    void openPhotoStreamFolder() override {}
};

class FakeExport : public AppExportService {
public:
    QSet<QString> packages;
    QSet<QString> exportedPackages() const override { return packages; }
    void openAppsFolder() override {}
};

} // namespace veltrane::test
