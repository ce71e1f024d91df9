// GenerateTrees: every file the tree half writes into one environment directory.
#include "trees/Textures.h"
#include "trees/Trees.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

namespace forestgen
{

// Turns a species name into its design. The file test comes first so that a misspelt name is
// reported as a missing species, with the path that was looked for. Errors inside an existing file
// come from LoadDesign.
SDesign LoadSpecies(const std::string& strName)
{
    const auto path = SpeciesDirectory() / (strName + ".toml");
    if (!std::filesystem::exists(path))
        throw CDesignError(path.string() + ": no design for species '" + strName + "'");
    return LoadDesign(path);
}

// Loads the designs each plan names and drops the results; only the CDesignError thrown on the way
// matters. Nothing is grown here, so a design that fails its budget still gets past this check and
// stops the run later, in GenerateTrees.
void CheckDesigns(const std::vector<SEnvironmentPlan>& vPlans)
{
    for (const auto& p : vPlans)
    {
        // The count is tested before the names are loaded. The message spells the limit out as 8,
        // so it has to change together with c_nMaxSpecies.
        if (p.vSpecies.size() > static_cast<std::size_t>(SCompositeLayout::c_nMaxSpecies))
            throw CDesignError("environment " + p.strName + " names more than 8 species");
        for (const auto& s : p.vSpecies)
            LoadSpecies(s);
    }
}

namespace
{
// Alpha test reference of leaves, fronds and billboards.
constexpr float c_fAlphaRef = 84.0f / 255.0f;

// Writes a DDS with its mip chain. The default reference of 0 switches off the alpha handling in
// EncodeDds, which suits opaque pictures such as bark; leaves and fronds pass c_fAlphaRef so that
// their smaller levels keep their coverage.
void WriteImage(COutput& out, const std::string& strRel, const CImage& img, float fAlphaRef = 0.0f, std::vector<SRegion> vRegions = {})
{
    const auto v = EncodeDds(img, true, fAlphaRef, std::move(vRegions));
    out.Write(strRel, v);
}

} // namespace

// Loads, grows, paints and only then writes, and returns one entry per species in the order of the
// names given. That order also fixes the slots: the index of a species in the list is the slot its
// tiles occupy in the composite map.
std::vector<SSpeciesOutput> GenerateTrees(COutput& out, const std::string& envDir, const std::vector<std::string>& species,
                                          std::uint32_t seed)
{
    std::vector<SDesign> vDesigns;
    for (const auto& s : species)
        vDesigns.push_back(LoadSpecies(s));
    if (vDesigns.size() > static_cast<std::size_t>(SCompositeLayout::c_nMaxSpecies))
        throw CDesignError("environment " + envDir + " names more than 8 species");

    // Grow every species first: a design that fails its budget stops the run before
    // this environment gets any file.
    std::vector<std::unique_ptr<CGrownSpecies>> vGrown;
    // The index handed over here comes back as g.Slot() when the tiles are cut out below, so
    // reordering the species moves their tiles.
    for (std::size_t i = 0; i < vDesigns.size(); ++i)
        vGrown.push_back(std::make_unique<CGrownSpecies>(vDesigns[i], static_cast<int>(i), seed));
    // The pictures' sunny side is the side this environment's sun is on.
    CImage cComposite = MakeCompositeMap(vGrown, vDesigns, seed, SunAzimuth(EnvironmentLight(envDir).afSun));

    const std::string strDir = envDir + "/";
    std::vector<SSpeciesOutput> vOut;
    for (auto& pg : vGrown)
    {
        CGrownSpecies& g = *pg;
        const SDesign& d = g.Design();
        const STreeModel& m = d.sModel;
        out.Write(strDir + d.strName + ".vrd", g.ModelBytes());
        // The renderer loads NAME.dds and NAMENormal.dds for the bark name NAME.ext.
        std::string strBark = m.m_cTreeInfo.m_strBarkTexture;
        // Only the last extension goes: "OakBark.tga" becomes "OakBark", and "Oak.Old.tga" becomes
        // "Oak.Old". A name without a dot is kept whole.
        if (const auto dot = strBark.rfind('.'); dot != std::string::npos)
            strBark.resize(dot);
        WriteImage(out, strDir + strBark + ".dds", g.Bark().cColor);
        WriteImage(out, strDir + strBark + "Normal.dds", g.Bark().cNormal);
        // The single leaf and frond textures the model names (the forest draws from the
        // composite map; these are for tools and authors).
        const auto& vLeaves = m.m_cTreeInfo.m_cLeafInfo.m_vTextures;
        for (std::size_t i = 0; i < vLeaves.size(); ++i)
        {
            // The tile is copied out of the composite map instead of being painted again, so the
            // single texture and the map show the same pixels. The index i must follow the order
            // of the model's leaf textures.
            const auto rc = SCompositeLayout::Leaf(g.Slot(), static_cast<int>(i));
            CImage img(rc.w, rc.h);
            for (int y = 0; y < rc.h; ++y)
                for (int x = 0; x < rc.w; ++x)
                    img.At(x, y) = cComposite.At(rc.x + x, rc.y + y);
            WriteImage(out, strDir + vLeaves[i].m_strName, img, c_fAlphaRef);
        }
        for (const auto& f : m.m_sFronds.m_vTextures)
        {
            const auto rc = SCompositeLayout::Frond(g.Slot());
            CImage img(rc.w, rc.h);
            for (int y = 0; y < rc.h; ++y)
                for (int x = 0; x < rc.w; ++x)
                    img.At(x, y) = cComposite.At(rc.x + x, rc.y + y);
            WriteImage(out, strDir + f.m_strName, img, c_fAlphaRef);
        }
        // Elements 0, 1, 3 and 4 are the horizontal bounds and 5 is the top. The radius is the
        // farthest reach from the origin along either axis: x from -3 to 2 and y from -1 to 4 give
        // 4. A lopsided crown therefore counts with its longer side.
        const auto box = g.Box();
        SSpeciesOutput so;
        so.strName = d.strName;
        so.strModelFile = d.strName + ".vrd";
        so.fHeight = box[5];
        so.fRadius = std::max({ std::fabs(box[0]), std::fabs(box[1]), std::fabs(box[3]), std::fabs(box[4]) });
        vOut.push_back(so);
    }
    // The composite map needs the number of species as well as the pixels, so it goes through its
    // own encoder instead of WriteImage.
    out.Write(strDir + "CompositeLeafMap.dds", EncodeCompositeMap(cComposite, static_cast<int>(vGrown.size())));
    WriteImage(out, strDir + "CompositeShadowMap.dds", SelfShadowMap(seed));
    WriteImage(out, strDir + "white.dds", CImage(4, 4, { 1, 1, 1, 1 }));
    return vOut;
}

// Draws the species of the Test_Glade plan on one contact sheet, each as a tree next to its
// billboard. The sheet is composed as a CImage, encoded to PNG and read back into Cairo for the
// labels.
void WriteGallery(const std::string& strPath, std::uint32_t uiRunSeed)
{
    const auto vPlans = EnvironmentPlans(true);
    std::vector<std::string> vNames;
    for (const auto& p : vPlans)
        if (p.strName == "Test_Glade")
            vNames = p.vSpecies;
    std::vector<SDesign> vDesigns;
    for (const auto& n : vNames)
        vDesigns.push_back(LoadSpecies(n));
    // The list goes in empty, unlike in GenerateTrees, and the loops below run over what it holds
    // after the call. The leaf map must be handed to the scene before the first draw.
    std::vector<std::unique_ptr<CGrownSpecies>> vGrown;
    const CImage cComposite = MakeCompositeMap(vGrown, vDesigns, uiRunSeed);
    CBakeScene& scene = CBakeScene::Get();
    scene.UseLeafMap(cComposite, SelfShadowMap(uiRunSeed), static_cast<int>(vGrown.size()));
    // Cells: tree at LOD 1.0 and its billboard side by side, four species a row.
    constexpr int c_nCell = 240, c_nLabel = 28, c_nCols = 4;
    // Rounds up, so that a part-filled last row still gets its space: 9 species give (9 + 3) / 4 =
    // 3 rows.
    const int nRows = (static_cast<int>(vGrown.size()) + c_nCols - 1) / c_nCols;
    CImage sheet(c_nCols * 2 * c_nCell, nRows * (c_nCell + c_nLabel), { 0.86f, 0.88f, 0.9f, 1.0f });
    for (std::size_t i = 0; i < vGrown.size(); ++i)
    {
        CGrownSpecies& g = *vGrown[i];
        const auto box = g.Box();
        const float H = box[5], W = g.BillboardWidth();
        // Fits the larger of height and width, plus a tenth, into the 40 degree view; 20 degrees
        // is half of that. A tree 10 high and 8 wide gives an extent of 11 and a distance of about
        // 15.1.
        const float fExtent = std::max(H, W) * 1.1f;
        const float fDist = fExtent / (2.0f * std::tan(20.0f * 3.14159265f / 180.0f));
        // The factors 0.8 and 0.6 form a unit vector, so the eye stands exactly fDist from the
        // axis, level with the middle of the tree.
        const std::array<float, 3> eye { -fDist * 0.8f, -fDist * 0.6f, H * 0.5f }, target { 0, 0, H * 0.5f };
        const SCamera cam = PerspectiveCamera(eye, target, 40.0f, 1.0f, 0.5f, fDist * 3.0f);
        // Both pictures use the same camera, so that differences in size or position between tree
        // and billboard show directly.
        const CImage aImages[2] = { scene.DrawTree(g, cam, 1.0f, c_nCell, c_nCell, 2),
                                    scene.DrawBillboard(g, cam, 0.0f, c_nCell, c_nCell, 2) };
        // Each species takes two cells across, with its label strip above. Species 5 starts at x =
        // 1 * 480 = 480 and y = 268 + 28 = 296.
        const int cx = static_cast<int>(i % c_nCols) * 2 * c_nCell, cy = static_cast<int>(i / c_nCols) * (c_nCell + c_nLabel) + c_nLabel;
        for (int k = 0; k < 2; ++k)
        {
            const CImage& img = aImages[k];
            for (int y = 0; y < c_nCell; ++y)
                for (int x = 0; x < c_nCell; ++x)
                {
                    const SRgba& p = img.At(x, y);
                    SRgba& q = sheet.At(cx + k * c_nCell + x, cy + y);
                    // Blends straight-alpha colour over the sheet, which stays opaque.
                    q = { q.r * (1 - p.a) + p.r * p.a, q.g * (1 - p.a) + p.g * p.a, q.b * (1 - p.a) + p.b * p.a, 1.0f };
                }
        }
    }
    auto png = EncodePng(sheet);
    // Labels drawn over the encoded sheet through Cairo.
    cairo_surface_t* s = nullptr;
    {
        struct SRead
        {
            const std::vector<std::uint8_t>* p;
            std::size_t n;
        } rd { &png, 0 };
        // The callback has no captures because Cairo takes a plain C function pointer; the read
        // position travels in rd. Cairo expects exactly len bytes on each call, so running short
        // is an error and not a partial read.
        s = cairo_image_surface_create_from_png_stream(
            [](void* c, unsigned char* data, unsigned int len) -> cairo_status_t {
                auto* r = static_cast<SRead*>(c);
                if (r->n + len > r->p->size())
                    return CAIRO_STATUS_READ_ERROR;
                std::copy_n(r->p->data() + r->n, len, data);
                r->n += len;
                return CAIRO_STATUS_SUCCESS;
            },
            &rd);
    }
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_set_source_rgb(cr, 0.1, 0.12, 0.1);
    for (std::size_t i = 0; i < vGrown.size(); ++i)
    {
        // Here cy leaves out the label height, which puts the text in the strip above the
        // pictures: for species 5 the baseline is at 288 and the pictures begin at 296.
        const int cx = static_cast<int>(i % c_nCols) * 2 * c_nCell, cy = static_cast<int>(i / c_nCols) * (c_nCell + c_nLabel);
        const std::string strLabel = vGrown[i]->Design().strName + "   (tree | billboard)";
        cairo_move_to(cr, cx + 8, cy + 20);
        cairo_show_text(cr, strLabel.c_str());
    }
    cairo_destroy(cr);
    // Writing beside the target and renaming afterwards leaves an existing gallery untouched if
    // the write fails. A failed read further up also surfaces here, since Cairo returns an error
    // surface whose status the write reports.
    const std::string strTemp = strPath + ".tmp";
    const cairo_status_t st = cairo_surface_write_to_png(s, strTemp.c_str());
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write the gallery '" + strPath + "'");
    std::filesystem::rename(strTemp, strPath);
    std::printf("gallery: %s\n", strPath.c_str());
}

} // namespace forestgen
