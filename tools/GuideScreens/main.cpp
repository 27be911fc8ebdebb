// Writes the developer-options guide's pictures ("samsung1.png",
// "samsung1@2x.png", …) into the folder given, normally
// app/Veltrane/Resources/SetupGuide (see scripts/guide-screens).
#include "GuideScreens.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

// Draws every guide screen at each scale in pictureScales and saves each as a PNG into the folder
// named by the one argument, creating that folder first. Returns 2 on a wrong argument count, 1
// when the folder cannot be made or at the first picture that fails to save, else 0.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    QTextStream err(stderr);
    // The program's own name is the first argument, so 2 means exactly one folder.
    if (arguments.size() != 2) {
        err << "usage: guide-screens <folder>\n";
        return 2;
    }
    const QDir folder(arguments.at(1));
    // mkpath(".") creates the folder and any missing parents, and succeeds if it already exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        err << "cannot make " << folder.path() << "\n";
        return 1;
    }
    for (const veltrane::guidescreens::Screen& screen : veltrane::guidescreens::screens())
        for (const qreal scale : veltrane::guidescreens::pictureScales) {
            const QString path = folder.filePath(veltrane::guidescreens::fileName(screen.name, scale));
            if (!veltrane::guidescreens::draw(screen, scale).save(path, "PNG")) {
                err << "cannot write " << path << "\n";
                return 1;
            }
        }
    return 0;
}
