// The wizard's pictures, drawn in code so that nothing binary has to be kept
// in step with the texts: the logo at the right of each working page's
// header, the watermark strip of the introduction and completion pages, and
// the window icon. Plain shapes on the product's blue.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace Talvex::Wizard {

QPixmap LogoPixmap();       // 64 x 64
QPixmap WatermarkPixmap();  // 164 x 420
QIcon ProgramIcon();

}  // namespace Talvex::Wizard
