#pragma once

#include "app/download_view.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <map>
#include <optional>

// The skin's pictures by entry name, as the skin archive gives them.
using SkinPictures = std::map<QString, QImage>;

// The skinned window's size, and where the layout puts its parts.
inline constexpr QSize kSkinWindowSize(640, 380);
inline constexpr QRect kBackgroundPlace(0, 0, 640, 380);
inline constexpr QRect kProgressBarPlace(113, 250, 282, 10);
inline constexpr QPoint kHighSpeedBoxPlace(13, 293);

// The agreement area below the visible window: the scrolled picture, its scroll bar's top and right
// margin, the check box and its label.
inline constexpr QRect kAgreementImagePlace(4, 384, 592, 100);
inline constexpr QSize kAgreementImageSize(592, 447);
inline constexpr int kAgreementScrollMax = 345;
inline constexpr QPoint kAgreementBoxPlace(120, 487);
inline constexpr QPoint kAgreementLabelPlace(135, 493);

// The transparent colour of the button pictures.
inline constexpr QRgb kSkinTransparentColor = 0xFF00FF;

inline const QString kBackgroundPicture = QStringLiteral("bk_main.jpg");
inline const QString kProgressBarPicture = QStringLiteral("progressbar.jpg");

// A command button's place in the skinned window (its size stays) and its pictures' name.
struct SkinButtonPlace {
    DialogButton button;
    const char* pictureName; // "start" gives "btn_start.jpg", "btn_start_mo.jpg", ...
    QPoint place;
};

// In the order the skin gives the buttons their pictures.
inline constexpr SkinButtonPlace kSkinButtonPlaces[] = {
    {DialogButton::Start, "start", {184, 332}},   {DialogButton::Stop, "stop", {268, 332}},
    {DialogButton::Run, "run", {100, 332}},       {DialogButton::Close, "close", {352, 332}},
    {DialogButton::Folder, "folder", {340, 294}},
};

// The four state pictures of one button.
struct SkinButtonPictures {
    QImage normal;
    QImage hover;
    QImage pressed;
    QImage disabled;
};

// The pictures of button `name` when the skin has all four of them and each could be loaded; a picture
// that could not be decoded counts as missing.
std::optional<SkinButtonPictures> FindButtonPictures(const SkinPictures& pictures, const QString& name);

// The picture of the agreement area: a page of the agreement's size.
QImage AgreementPicture();
