// The application's icon and brand mark, icons as Base64 PNG for the host's application list,
// and the icon of a proxy application: the remote application's icon with the product badge in
// its lower right corner. Geometry in points of a 256-point canvas (512 pixels), top-left origin.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvi::app {

class IconCompositor {
public:
    // The system's accent and cyan colours (the macOS defaults; the desktop gives none).
    static inline const QColor kAccent{10, 132, 255};
    static inline const QColor kCyan{50, 173, 230};

    // The process's compositor: its images from the embedded resources and the installation's
    // share/quorvi folder (findInstalledImage), looked up once.
    static const IconCompositor& shared();

    // A compositor over a given application icon and brand mark; `fallback` stands in for the
    // running application's icon.
    IconCompositor(std::optional<QImage> rawAppIcon, std::optional<QImage> brandMark, QImage fallback = {});

    const std::optional<QImage>& rawAppIcon() const { return rawAppIcon_; }
    // The application icon cropped to its shape (the 25/256 transparent margin left out) and its
    // white silhouette; absent without an application icon.
    const std::optional<QImage>& squircle() const { return squircle_; }
    const std::optional<QImage>& whiteMask() const { return whiteMask_; }
    // The brand mark, else the squircle, else the application icon, else the fallback.
    QImage brandMarkIcon() const;
    // The badged icon (256 points, 512 pixels).
    QImage compositeWithQuorviBadge(const std::optional<QImage>& icon) const;

    // The icon with a badge in its top-right corner: the text (at most 4 characters shown, white,
    // bold) on a red disc a third of the icon's width across, widened for longer texts. Empty
    // text or a null icon gives the icon unchanged.
    static QImage withBadge(const QImage& icon, const QString& text);

    // Standard Base64 (no line breaks) of a PNG of the image scaled into size × size pixels; empty
    // when the image is absent or the size unusable.
    static std::string encodeIconToBase64PNG(const std::optional<QImage>& image, double size);

    // The image "<name>.png" from the embedded resources (":/quorvi/<name>.png"), else from the
    // installation's "share/quorvi" beside the folder of `executable` ("<exe dir>/../share/quorvi").
    // Never from the working directory.
    static std::optional<QImage> findInstalledImage(const std::string& name, const std::filesystem::path& executable);

private:
    std::optional<QImage> rawAppIcon_;
    std::optional<QImage> brandMark_;
    QImage fallback_;
    std::optional<QImage> squircle_;
    std::optional<QImage> whiteMask_;
    QImage badgeShadow_;
};

}  // namespace quorvi::app
