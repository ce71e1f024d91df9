// Draws the demo's own overlay images at build time: the logo, the heading marker and the
// three help pages. They are embedded in the program, so the demo needs no files for them.
//
//   overlayimages OUTDIR   writes logo.png, compass.png, help0.png, help1.png, help2.png

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Both strings end up in Pango markup, so a literal ampersand or less-than sign in them has to be
// written as an entity. An empty key draws nothing but still uses up a row, which is how notes and
// blank rows are made.
struct SKeyLine
{
    const char* szKey;
    const char* szAction;
};

// The two columns start at the same height and are laid out separately, so they may differ in
// length.
struct SHelpPage
{
    const char* szTitle;
    std::vector<SKeyLine> vLeft;
    std::vector<SKeyLine> vRight;
};

// Draws markup with the top left corner of its layout at (fX, fY), not with its baseline there, so
// the callers place text by its upper edge.
void DrawText(cairo_t* pCr, const std::string& strText, const char* szFont, double fX, double fY, double fR,
              double fG, double fB, double fA = 1.0)
{
    PangoLayout* pLayout = pango_cairo_create_layout(pCr);
    PangoFontDescription* pDesc = pango_font_description_from_string(szFont);
    pango_layout_set_font_description(pLayout, pDesc);
    // Length -1 tells Pango that the text ends at its null character.
    pango_layout_set_markup(pLayout, strText.c_str(), -1);
    cairo_set_source_rgba(pCr, fR, fG, fB, fA);
    cairo_move_to(pCr, fX, fY);
    pango_cairo_show_layout(pCr, pLayout);
    // The layout took its own copy of the description, so both objects are released here
    // separately.
    pango_font_description_free(pDesc);
    g_object_unref(pLayout);
}

// Only builds the path; the caller fills or strokes it. The straight sides come from cairo_arc
// itself, which draws a line from the current point to the start of the next arc. fR should not
// exceed half the shorter side, or the corners overlap.
void RoundedRect(cairo_t* pCr, double fX, double fY, double fW, double fH, double fR)
{
    // Without a new sub-path the first arc would be joined by a line to whatever point was current
    // before.
    cairo_new_sub_path(pCr);
    cairo_arc(pCr, fX + fW - fR, fY + fR, fR, -M_PI / 2, 0);
    cairo_arc(pCr, fX + fW - fR, fY + fH - fR, fR, 0, M_PI / 2);
    cairo_arc(pCr, fX + fR, fY + fH - fR, fR, M_PI / 2, M_PI);
    cairo_arc(pCr, fX + fR, fY + fR, fR, M_PI, 3 * M_PI / 2);
    cairo_close_path(pCr);
}

// A small conifer of stacked triangles, the logo's emblem.
void DrawEmblem(cairo_t* pCr, double fCx, double fBase, double fHeight)
{
    // The trunk rises to 0.16 of the height while the lowest tier starts at 0.12, so the tier
    // painted next hides its upper end.
    cairo_set_source_rgba(pCr, 0.36, 0.24, 0.14, 1.0);
    cairo_rectangle(pCr, fCx - fHeight * 0.04, fBase - fHeight * 0.16, fHeight * 0.08, fHeight * 0.16);
    cairo_fill(pCr);
    for (int i = 0; i < 3; ++i)
    {
        // For i = 0, 1, 2 the tiers span 0.12 to 0.45, 0.37 to 0.72 and 0.62 to 0.99 of the
        // height. They overlap, and each later one is narrower, lighter and painted over the one
        // below. With base 108 and height 92 the tip lies at about y = 17.
        double fTop = fBase - fHeight * (0.45 + 0.27 * i);
        double fBottom = fBase - fHeight * (0.12 + 0.25 * i);
        double fHalf = fHeight * (0.34 - 0.08 * i);
        cairo_move_to(pCr, fCx, fTop);
        cairo_line_to(pCr, fCx + fHalf, fBottom);
        cairo_line_to(pCr, fCx - fHalf, fBottom);
        cairo_close_path(pCr);
        cairo_set_source_rgba(pCr, 0.16 + 0.08 * i, 0.42 + 0.08 * i, 0.20, 1.0);
        cairo_fill(pCr);
    }
}

// A surface that could not be created is reported here too: cairo returns an error surface instead
// of null, and writing it gives back that error.
bool Save(cairo_surface_t* pSurface, const std::string& strPath)
{
    if (cairo_surface_write_to_png(pSurface, strPath.c_str()) != CAIRO_STATUS_SUCCESS)
    {
        std::fprintf(stderr, "overlayimages: cannot write '%s'\n", strPath.c_str());
        return false;
    }
    return true;
}

bool WriteLogo(const std::string& strDir)
{
    // A new ARGB32 surface is fully transparent, so the area outside the rounded panel stays
    // see-through in the PNG.
    cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 128);
    cairo_t* pCr = cairo_create(pSurface);
    RoundedRect(pCr, 4, 12, 504, 104, 18);
    cairo_set_source_rgba(pCr, 0.02, 0.06, 0.03, 0.55);
    cairo_fill(pCr);
    DrawEmblem(pCr, 64, 108, 92);
    DrawText(pCr, "Trees of Lumeria", "Liberation Serif Bold Italic 38", 120, 22, 0.93, 0.95, 0.86);
    DrawText(pCr, "a real-time forest", "Liberation Sans 16", 124, 76, 0.70, 0.82, 0.62);
    bool bOk = Save(pSurface, strDir + "/logo.png");
    cairo_destroy(pCr);
    cairo_surface_destroy(pSurface);
    return bOk;
}

// The heading marker: a bright dot with a dark rim, readable over any part of the logo.
bool WriteCompass(const std::string& strDir)
{
    cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* pCr = cairo_create(pSurface);
    // The glow fades from alpha 0.9 at radius 4 to 0 at radius 31. Cairo extends the end colours
    // by default, so the corners beyond the outer circle stay transparent.
    cairo_pattern_t* pGlow = cairo_pattern_create_radial(32, 32, 4, 32, 32, 31);
    cairo_pattern_add_color_stop_rgba(pGlow, 0.0, 1.0, 0.85, 0.35, 0.9);
    cairo_pattern_add_color_stop_rgba(pGlow, 1.0, 1.0, 0.85, 0.35, 0.0);
    cairo_set_source(pCr, pGlow);
    cairo_paint(pCr);
    // The context holds its own reference to the pattern, so this one can be dropped while the
    // glow is still the current source.
    cairo_pattern_destroy(pGlow);
    cairo_arc(pCr, 32, 32, 14, 0, 2 * M_PI);
    cairo_set_source_rgba(pCr, 0.10, 0.08, 0.02, 1.0);
    cairo_fill(pCr);
    // Radius 10 over the dark disc of radius 14 leaves a rim four pixels wide.
    cairo_arc(pCr, 32, 32, 10, 0, 2 * M_PI);
    cairo_set_source_rgba(pCr, 1.0, 0.92, 0.55, 1.0);
    cairo_fill(pCr);
    bool bOk = Save(pSurface, strDir + "/compass.png");
    cairo_destroy(pCr);
    cairo_surface_destroy(pSurface);
    return bOk;
}

// fY is a local copy that moves down 31 pixels per row. Twelve rows starting at y = 100 begin
// their last row at 441, still inside the help panel, whose lower edge is at 496.
void DrawColumn(cairo_t* pCr, const std::vector<SKeyLine>& vLines, double fX, double fY)
{
    for (const SKeyLine& sLine : vLines)
    {
        DrawText(pCr, std::string("<b>") + sLine.szKey + "</b>", "Liberation Sans 17", fX, fY, 1.0, 0.86, 0.45);
        DrawText(pCr, sLine.szAction, "Liberation Sans 17", fX + 150, fY, 0.92, 0.94, 0.90);
        fY += 31;
    }
}

// nIndex counts from zero and names the file, while the page shows nIndex + 1: index 0 gives
// help0.png with "page 1 of 3". The total is fixed text and must be changed along with the number
// of pages in HelpPages.
bool WriteHelpPage(const std::string& strDir, int nIndex, const SHelpPage& sPage)
{
    cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 512);
    cairo_t* pCr = cairo_create(pSurface);
    RoundedRect(pCr, 16, 16, 992, 480, 24);
    cairo_set_source_rgba(pCr, 0.02, 0.05, 0.03, 0.78);
    // Keeps the path after filling, so the stroke below can outline the same rounded rectangle.
    cairo_fill_preserve(pCr);
    cairo_set_source_rgba(pCr, 0.55, 0.75, 0.45, 0.9);
    cairo_set_line_width(pCr, 2.0);
    cairo_stroke(pCr);
    DrawText(pCr, sPage.szTitle, "Liberation Sans Bold 26", 48, 34, 0.93, 0.97, 0.86);
    char szPage[48];
    std::snprintf(szPage, sizeof szPage, "page %d of 3  (F1: next)", nIndex + 1);
    DrawText(pCr, szPage, "Liberation Sans 15", 790, 42, 0.70, 0.80, 0.65);
    cairo_move_to(pCr, 48, 84);
    cairo_line_to(pCr, 976, 84);
    cairo_set_source_rgba(pCr, 0.55, 0.75, 0.45, 0.6);
    cairo_set_line_width(pCr, 1.0);
    cairo_stroke(pCr);
    DrawColumn(pCr, sPage.vLeft, 48, 100);
    DrawColumn(pCr, sPage.vRight, 530, 100);
    bool bOk = Save(pSurface, strDir + "/help" + std::to_string(nIndex) + ".png");
    cairo_destroy(pCr);
    cairo_surface_destroy(pSurface);
    return bOk;
}

// Every key and mouse action the frame loop handles, grouped by what it is for.
std::vector<SHelpPage> HelpPages()
{
    // The order of the pages decides their numbers and file names.
    return {
        {"Moving around",
         {{"W / S", "walk or fly forward / back"},
          {"A / D", "step left / right"},
          {"Shift", "hold to move five times faster"},
          {"Mouse", "look around (free camera)"},
          {"Left drag", "turn the camera (drag camera)"},
          {"Space", "walk on the ground / fly"},
          {"1", "free camera / drag camera"},
          {"2", "orbit the helicopter"},
          {"3", "chase the helicopter"}},
         {{"4", "fly-by past the helicopter"},
          {"5", "roam over the forest"},
          {"F5", "automatic camera tour on"},
          {"", "(1 to 5 end the tour)"},
          {"F3", "map of the terrain"},
          {"F2", "statistics: off, short, full"},
          {"F1", "these help pages"},
          {"Esc", "quit"}}},
        {"What is drawn",
         {{"B", "branches on / off"},
          {"O", "fronds on / off"},
          {"L", "leaves on / off"},
          {"Z", "billboards on / off"},
          {"M or num -", "rocks and meshes on / off"},
          {"G", "grass on / off"},
          {"T", "terrain, sky, sun and helicopter"},
          {"X", "shadows on the ground and grass"}},
         {{"V", "shadows on trees and meshes"},
          {"F", "fog on / off"},
          {"0", "blended leaf and grass edges"},
          {"I", "wireframe on / off"},
          {"8 / 9", "less / more colour saturation"},
          {", / .", "less / more wind"},
          {"7", "memory report on the console"}}},
        {"Helicopter and recording",
         {{"Arrows", "steer: turn, speed up, slow down"},
          {"E / Q", "climb / descend"},
          {"", "(steering turns the autopilot off)"},
          {"H", "autopilot off, hold course"},
          {"F6", "autopilot on"},
          {"Y", "downwash on the trees on / off"}},
         {{"F9", "save a screenshot"},
          {"Ctrl + F9", "record movie frames on / off"},
          {"", "(images go below the forest's folder)"},
          {"", ""},
          {"Start", "Trees_of_Lumeria DIR ENV.env"},
          {"", "-res W H  -fullscreen  -audio"},
          {"", "-gamma P  -showseams"}}},
    };
}

} // namespace

// Returns 2 for wrong usage, 1 when an image could not be written and 0 on success, so a build
// step can stop on failure. OUTDIR must already exist, as nothing here creates it.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: overlayimages OUTDIR\n");
        return 2;
    }
    std::string strDir = argv[1];
    // The first failed image stops the work: the && skips the compass, and bOk in the loop
    // condition skips the remaining pages.
    bool bOk = WriteLogo(strDir) && WriteCompass(strDir);
    std::vector<SHelpPage> vPages = HelpPages();
    for (int i = 0; bOk && i < static_cast<int>(vPages.size()); ++i)
        bOk = WriteHelpPage(strDir, i, vPages[i]);
    return bOk ? 0 : 1;
}
