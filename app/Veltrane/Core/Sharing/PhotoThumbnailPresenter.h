#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace veltrane {

// Where the photo drop shows a new photo: the corner thumbnail of the GUI.
class PhotoThumbnailPresenter {
public:
    struct Photo {
        QImage image;
        QString path;
        bool isScreenshot = false;
        // The clipboard setting when the photo arrived.
        bool copiedToClipboard = false;
        // The thumbnail's Copy button.
        std::function<void()> copyAgain;
    };

    virtual ~PhotoThumbnailPresenter();
    // Replaces a thumbnail still shown.
    virtual void present(const Photo& photo) = 0;
};

} // namespace veltrane
