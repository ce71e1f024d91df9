// Reads a species design (TOML) into the values of a tree model file. Every key is
// checked: an unknown key, a wrong type or a value out of range names the file, the
// line and the key.
#include "trees/Design.h"

#include <toml++/toml.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

namespace forestgen
{
namespace
{

// Binds the design's file name to error messages. The nested CTable does the reading and hands
// each failure back here, so every refusal has one form and one exception type.
class CReader
{
public:
    explicit CReader(std::string strFile) : m_strFile(std::move(strFile)) {}

    // Builds "file:line: key 'path': what", for example "oak.toml:12: key 'tree.size': expected a
    // number". It must go on throwing: being noreturn, it lets callers leave a variable unset or a
    // null pointer unhandled on the path that ends here.
    [[noreturn]] void Fail(const toml::source_region& src, const std::string& strKey, const std::string& strWhat) const
    {
        std::ostringstream os;
        os << m_strFile << ":" << src.begin.line << ": key '" << strKey << "': " << strWhat;
        throw CDesignError(os.str());
    }

    // A table view that remembers which keys were read, so the rest can be refused.
    class CTable
    {
    public:
        CTable(const CReader& r, const toml::table& t, std::string strPath) : m_r(r), m_t(t), m_strPath(std::move(strPath)) {}
        ~CTable() = default;

        // Returns null for a missing key. The key is recorded before the lookup, and Finish relies
        // on that record, so any reader that takes a value must come through here. A plain m_t.get
        // only peeks and leaves the key counted as unread.
        const toml::node* Get(const std::string& key)
        {
            m_setUsed.insert(key);
            return m_t.get(key);
        }
        // Joins the table's path and the key with a dot. The root has an empty path and gives the
        // bare key: "leaves" at the root, then "leaves.texture[1]" through Child, then
        // "leaves.texture[1].shape" in a message.
        std::string Name(const std::string& key) const { return m_strPath.empty() ? key : m_strPath + "." + key; }
        const toml::source_region& Where() const { return m_t.source(); }

        // Accepts both TOML number types, so 30 and 30.0 read alike. A missing key returns
        // fDefault without the range check, so the caller answers for its own defaults.
        float Float(const std::string& key, float fDefault, float fMin, float fMax)
        {
            const toml::node* p = Get(key);
            if (!p)
                return fDefault;
            double d;
            // value_exact does not convert between types: a value written without a decimal point
            // is an integer node and gives nothing as a double. Hence the second attempt as
            // std::int64_t.
            if (auto v = p->value_exact<double>())
                d = *v;
            else if (auto i = p->value_exact<std::int64_t>())
                d = static_cast<double>(*i);
            else
                m_r.Fail(p->source(), Name(key), "expected a number");
            // TOML can spell nan and inf. A NaN compares false against both limits and would pass
            // the range test alone, so the finite test is needed too.
            if (!std::isfinite(d) || d < fMin || d > fMax)
                m_r.Fail(p->source(), Name(key), "value " + Fmt(d) + " is outside " + Fmt(fMin) + " .. " + Fmt(fMax));
            return static_cast<float>(d);
        }
        // Takes integer nodes only, so 2.0 is refused where 2 is accepted. Both limits are allowed
        // values, and the default is returned unchecked.
        int Int(const std::string& key, int nDefault, int nMin, int nMax)
        {
            const toml::node* p = Get(key);
            if (!p)
                return nDefault;
            auto v = p->value_exact<std::int64_t>();
            if (!v)
                m_r.Fail(p->source(), Name(key), "expected a whole number");
            // The range is tested on the 64-bit value before narrowing. Cast first, 4294967297
            // would typically become 1 and slip through a range such as 1 .. 16.
            if (*v < nMin || *v > nMax)
                m_r.Fail(p->source(), Name(key), "value " + std::to_string(*v) + " is outside " + std::to_string(nMin) + " .. " + std::to_string(nMax));
            return static_cast<int>(*v);
        }
        bool Bool(const std::string& key, bool bDefault)
        {
            const toml::node* p = Get(key);
            if (!p)
                return bDefault;
            auto v = p->value_exact<bool>();
            if (!v)
                m_r.Fail(p->source(), Name(key), "expected true or false");
            return *v;
        }
        std::string String(const std::string& key, const std::string& strDefault)
        {
            const toml::node* p = Get(key);
            if (!p)
                return strDefault;
            auto v = p->value_exact<std::string>();
            if (!v)
                m_r.Fail(p->source(), Name(key), "expected a text in quotes");
            return *v;
        }
        // Returns the text only if it equals one of the options exactly, case included. strDefault
        // must itself be one of them: the failure below takes its position from the key's node,
        // and an absent key has none.
        std::string Choice(const std::string& key, const std::string& strDefault, std::initializer_list<const char*> options)
        {
            // Fetched only for the position in the error message. String does the type check and
            // records the key as read.
            const toml::node* p = m_t.get(key);
            std::string s = String(key, strDefault);
            for (const char* o : options)
                if (s == o)
                    return s;
            std::string strList;
            for (const char* o : options)
                strList += std::string(strList.empty() ? "" : ", ") + o;
            m_r.Fail(p->source(), Name(key), "'" + s + "' is not one of " + strList);
        }
        // Reads a list of exactly N numbers, integers and floats mixed freely. A shorter or longer
        // list is refused rather than padded, so a key is replaced as a whole or left at its
        // default.
        template <std::size_t N>
        std::array<float, N> Floats(const std::string& key, std::array<float, N> aDefault, float fMin, float fMax)
        {
            const toml::node* p = Get(key);
            if (!p)
                return aDefault;
            const toml::array* pa = p->as_array();
            if (!pa || pa->size() != N)
                m_r.Fail(p->source(), Name(key), "expected a list of " + std::to_string(N) + " numbers");
            std::array<float, N> a {};
            for (std::size_t i = 0; i < N; ++i)
            {
                const toml::node& e = *pa->get(i);
                // Same type and finite checks as Float, applied per element. The error carries the
                // element's own position and its number counted from 1, which helps when a list
                // runs over several lines.
                double d;
                if (auto v = e.value_exact<double>())
                    d = *v;
                else if (auto iv = e.value_exact<std::int64_t>())
                    d = static_cast<double>(*iv);
                else
                    m_r.Fail(e.source(), Name(key), "element " + std::to_string(i + 1) + " is not a number");
                if (!std::isfinite(d) || d < fMin || d > fMax)
                    m_r.Fail(e.source(), Name(key), "element " + std::to_string(i + 1) + " (" + Fmt(d) + ") is outside " + Fmt(fMin) + " .. " + Fmt(fMax));
                a[i] = static_cast<float>(d);
            }
            return a;
        }
        // One pair of limits serves all three components, and a missing key gives back cDefault
        // through the array form.
        CVec3 Vec3(const std::string& key, CVec3 cDefault, float fMin, float fMax)
        {
            auto a = Floats<3>(key, { cDefault.x, cDefault.y, cDefault.z }, fMin, fMax);
            return CVec3(a[0], a[1], a[2]);
        }
        // A curve in its text form; checked for the keyword and the number of values.
        CBezierSpline Curve(const std::string& key, const CBezierSpline& cDefault)
        {
            const toml::node* p = m_t.get(key);
            if (!p)
            {
                Get(key);
                return cDefault;
            }
            // String records the key and refuses anything but a text, so the parsing below starts
            // from a real string.
            const std::string s = String(key, "");
            std::istringstream is(s);
            std::string strWord, strBrace;
            double dMin, dMax, dVar;
            long nCount;
            // The conditions run left to right and stop at the first failure, so nCount is
            // compared only once it has been read. Words are split at whitespace: "{ 2" is
            // accepted, while "{2" is read as one word and refused. The limit of 64 also bounds
            // the loops below.
            if (!(is >> strWord) || strWord != "BezierSpline" || !(is >> dMin >> dMax >> dVar >> strBrace) || strBrace != "{" ||
                !(is >> nCount) || nCount < 0 || nCount > 64)
                m_r.Fail(p->source(), Name(key), "expected \"BezierSpline MIN MAX VARIANCE { COUNT x y tx ty length ... }\"");
            // First pass: proves that five finite numbers exist for each point. A count of 2 needs
            // ten numbers, and a count of 0 skips the loop and goes straight to the closing brace.
            for (long i = 0; i < nCount * 5; ++i)
            {
                double d;
                if (!(is >> d) || !std::isfinite(d))
                    m_r.Fail(p->source(), Name(key), "curve has fewer than " + std::to_string(nCount) + " points of five numbers");
            }
            std::string strClose;
            if (!(is >> strClose) || strClose != "}")
                m_r.Fail(p->source(), Name(key), "curve does not end with '}' after its points");
            // Second pass over the same text for the order of the points. The first stream has
            // already been consumed, and since it proved the layout, these reads need no checks of
            // their own.
            if (nCount >= 1)
            {
                std::istringstream is2(s);
                is2 >> strWord >> dMin >> dMax >> dVar >> strBrace >> nCount;
                // dLast starts below the allowed range, so the first point is held only to 0 .. 1.
                double x, y, tx, ty, len, dLast = -1.0;
                for (long i = 0; i < nCount; ++i)
                {
                    is2 >> x >> y >> tx >> ty >> len;
                    // Equal neighbours are allowed and only a step back is refused: 0, 0.4, 0.4, 1
                    // passes, while 0, 0.6, 0.5 fails at the third point. The curve need not start
                    // at 0 or end at 1.
                    if (x < 0.0 || x > 1.0 || x < dLast)
                        m_r.Fail(p->source(), Name(key), "point x values must rise from 0 to 1");
                    dLast = x;
                }
            }
            // The spline is built from the original text, not from the numbers parsed above, so
            // these checks have to match the form FromCache reads.
            return CBezierSpline::FromCache(s);
        }
        // Null means the table is absent, and callers then leave the matching values at their
        // defaults. The key is recorded as read, but the keys inside the table are checked only
        // when the caller wraps it in a CTable and calls Finish.
        const toml::table* SubTable(const std::string& key)
        {
            const toml::node* p = Get(key);
            if (!p)
                return nullptr;
            if (!p->is_table())
                m_r.Fail(p->source(), Name(key), "expected a table [" + Name(key) + "]");
            return p->as_table();
        }
        // Returns the tables in file order. A missing key and an empty list both give an empty
        // vector, so callers cannot tell them apart. The pointers refer into the parsed document
        // and must not outlive it.
        std::vector<const toml::table*> TableArray(const std::string& key)
        {
            std::vector<const toml::table*> v;
            const toml::node* p = Get(key);
            if (!p)
                return v;
            const toml::array* pa = p->as_array();
            if (!pa)
                m_r.Fail(p->source(), Name(key), "expected a list of tables [[" + Name(key) + "]]");
            for (const toml::node& e : *pa)
            {
                if (!e.is_table())
                    m_r.Fail(e.source(), Name(key), "expected a list of tables [[" + Name(key) + "]]");
                v.push_back(e.as_table());
            }
            return v;
        }
        // Wraps a nested table with its full path. The child has a record of read keys of its own,
        // so it needs a Finish call separate from its parent's.
        CTable Child(const toml::table& t, const std::string& key) const { return CTable(m_r, t, Name(key)); }
        // For rules that span several keys. When the key is absent, the position falls back to the
        // table itself, as with enabled fronds that list no texture.
        [[noreturn]] void Fail(const std::string& key, const std::string& strWhat) const
        {
            const toml::node* p = m_t.get(key);
            m_r.Fail(p ? p->source() : m_t.source(), Name(key), strWhat);
        }
        // Every key not read is an error.
        void Finish() const
        {
            for (const auto& [k, v] : m_t)
                if (!m_setUsed.count(std::string(k.str())))
                    m_r.Fail(k.source(), Name(std::string(k.str())), "unknown key");
        }

    private:
        // Default stream formatting keeps six significant digits, so a limit of 1e6 is shown as
        // 1e+06.
        static std::string Fmt(double d)
        {
            std::ostringstream os;
            os << d;
            return os.str();
        }
        // Both references are borrowed: the reader and the parsed document have to live longer
        // than every CTable made from them.
        const CReader& m_r;
        const toml::table& m_t;
        std::string m_strPath;
        std::set<std::string> m_setUsed;
    };

private:
    std::string m_strFile;
};

using CTable = CReader::CTable;

// One default-constructed spline shared by all callers, built on first use. It is handed out by
// const reference, and Curve returns a copy of it.
const CBezierSpline& Flat()
{
    static const CBezierSpline c;
    return c;
}

// Each key defaults to the field's present value, so a partial table changes only what it names.
void ReadFlares(CTable& t, CFlareValues& f)
{
    f.m_fSectionExponent = t.Float("section_exponent", f.m_fSectionExponent, 0.1f, 10.0f);
    f.m_nCount = t.Int("count", f.m_nCount, 0, 16);
    f.m_fRegularity = t.Float("regularity", f.m_fRegularity, 0.0f, 1.0f);
    f.m_fWidth = t.Float("width", f.m_fWidth, 0.0f, 180.0f);
    f.m_fWidthVariance = t.Float("width_variance", f.m_fWidthVariance, 0.0f, 90.0f);
    f.m_fRadialExponent = t.Float("radial_exponent", f.m_fRadialExponent, 0.0f, 10.0f);
    f.m_fScale = t.Float("scale", f.m_fScale, 0.0f, 5.0f);
    f.m_fScaleVariance = t.Float("scale_variance", f.m_fScaleVariance, 0.0f, 5.0f);
    f.m_fLength = t.Float("length", f.m_fLength, 0.0f, 1.0f);
    f.m_fLengthVariance = t.Float("length_variance", f.m_fLengthVariance, 0.0f, 1.0f);
    f.m_fLengthExponent = t.Float("length_exponent", f.m_fLengthExponent, 0.0f, 10.0f);
    t.Finish();
}

// Fills one level and closes its table. Every curve key that is missing is set to Flat(), whatever
// the level held before, while missing numbers and flags keep the level's own values.
void ReadBranchLevel(CTable& t, CBranchLevel& l)
{
    l.m_cDisturbance = t.Curve("disturbance", Flat());
    l.m_cGravityScale = t.Curve("gravity_scale", Flat());
    l.m_cFlexibility = t.Curve("flexibility", Flat());
    l.m_cFlexibilityProfile = t.Curve("flexibility_profile", Flat());
    l.m_cLength = t.Curve("length", Flat());
    l.m_cRadius = t.Curve("radius", Flat());
    l.m_cRadiusProfile = t.Curve("radius_profile", Flat());
    l.m_cStartAngle = t.Curve("start_angle", Flat());
    l.m_cGravityProfile = t.Curve("gravity_profile", Flat());
    l.m_nSides = t.Int("sides", l.m_nSides, 2, 32);
    l.m_nSegments = t.Int("segments", l.m_nSegments, 0, 40);
    l.m_fFirstChild = t.Float("first_child", l.m_fFirstChild, 0.0f, 1.0f);
    l.m_fLastChild = t.Float("last_child", l.m_fLastChild, 0.0f, 1.0f);
    l.m_fFrequency = t.Float("frequency", l.m_fFrequency, 0.0f, 400.0f);
    l.m_fRepeatAround = t.Float("repeat_around", l.m_fRepeatAround, 0.0f, 64.0f);
    l.m_fRepeatAlong = t.Float("repeat_along", l.m_fRepeatAlong, 0.0f, 256.0f);
    l.m_bAroundAbsolute = t.Bool("around_absolute", l.m_bAroundAbsolute);
    l.m_bAlongAbsolute = t.Bool("along_absolute", l.m_bAlongAbsolute);
    l.m_bRandomTexOffset = t.Bool("random_tex_offset", l.m_bRandomTexOffset);
    l.m_fTexTwist = t.Float("tex_twist", l.m_fTexTwist, -16.0f, 16.0f);
    // The flares are a table nested in the level, read through a child so that an error names the
    // level too, as in "branch_level[1].flares.count". Without the table the level keeps its
    // present flare values.
    if (const toml::table* p = t.SubTable("flares"))
    {
        CTable f = t.Child(*p, "flares");
        ReadFlares(f, l.m_sFlares);
    }
    t.Finish();
}

// Components are fractions of 1, not bytes: a value such as 255 is out of range.
SColor Color(CTable& t, const std::string& key, SColor aDefault)
{
    return t.Floats<3>(key, aDefault, 0.0f, 1.0f);
}

// All 13 numbers must be given together, since Floats accepts no partial list. They share one
// range, and negative values are allowed.
CLightingInfo::Material Material(CTable& t, const std::string& key, const CLightingInfo::Material& aDefault)
{
    return t.Floats<13>(key, aDefault, -4.0f, 4.0f);
}

// Names as the runtime keeps them: the part after the last separator.
std::string TextureName(CTable& t, const std::string& key, const std::string& strDefault)
{
    std::string s = t.String(key, strDefault);
    // The default is checked as well, and it is often built from the design's file name. A design
    // "my oak.toml" without bark_texture yields "my oakBark.dds", whose space is refused, and the
    // error points at the table because the key is absent.
    if (s.empty() || s.find_first_of("/\\") != std::string::npos || s.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") != std::string::npos)
        t.Fail(key, "texture names are plain file names (letters, digits, '_', '-', '.')");
    return s;
}

} // namespace

std::filesystem::path SpeciesDirectory()
{
    // Tests point Forestgen at designs of their own.
    if (const char* p = std::getenv("FORESTGEN_SPECIES_DIR"); p && *p)
        return p;
    // Reached when the variable is unset or empty. The macro of the same name has to be defined by
    // the build.
    return FORESTGEN_SPECIES_DIR;
}

// Parses the file, then copies each table into the design, calling Finish on every one. Values
// left out fall back to defaults, and the first problem ends the load with CDesignError, so no
// half-filled design is returned.
SDesign LoadDesign(const std::filesystem::path& file)
{
    const std::string strFile = file.string();
    toml::table root;
    try
    {
        // An unreadable file is reported by the parser as a parse_error too, so it reaches the
        // caller as CDesignError like a syntax error does.
        root = toml::parse_file(strFile);
    }
    catch (const toml::parse_error& e)
    {
        std::ostringstream os;
        os << strFile << ":" << e.source().begin.line << ": " << e.description();
        throw CDesignError(os.str());
    }
    // r and root are declared before top and so outlive it and all its children, which hold
    // references to both.
    CReader r(strFile);
    CTable top(r, root, "");
    SDesign d;
    // The file name without its extension becomes the species name and the stem of the default
    // texture names: oak.toml gives oakBark.dds, oakLeaf1.dds and oakFrond1.dds.
    d.strName = file.stem().string();
    d.path = file;
    STreeModel& m = d.sModel;
    CTreeInfo& ti = m.m_cTreeInfo;

    // The table must be present but may be empty, since each key in it has a default.
    const toml::table* pTree = top.SubTable("tree");
    if (!pTree)
        r.Fail(root.source(), "tree", "every design needs a [tree] table");
    {
        CTable t = top.Child(*pTree, "tree");
        ti.m_strBarkTexture = TextureName(t, "bark_texture", d.strName + "Bark.dds");
        ti.m_fStoredA = t.Float("stored_a", 0.0f, -1e6f, 1e6f);
        ti.m_fStoredB = t.Float("stored_b", 0.0f, -1e6f, 1e6f);
        d.nDesignSeed = t.Int("seed", 1, 1, 1000000);
        ti.m_fSize = t.Float("size", 30.0f, 0.5f, 400.0f);
        ti.m_fSizeVariance = t.Float("size_variance", 0.0f, 0.0f, 100.0f);
        // Keeps size minus variance above zero: with a size of 30, a variance of 29 leaves 1,
        // while 30 would leave nothing and is refused. The test needs both values, so it follows
        // both reads.
        if (ti.m_fSizeVariance >= ti.m_fSize)
            t.Fail("size_variance", "must be smaller than size");
        // The lower limit of 0 means the cast to unsigned cannot change the value.
        m.m_uiSrandSeed = static_cast<unsigned>(t.Int("srand_seed", 1, 0, 1000000));
        t.Finish();
    }

    auto vLevels = top.TableArray("branch_level");
    // A missing key arrives here as an empty list, so this one test covers both absence and a
    // wrong count. File order becomes the level order, which is why the trunk has to come first.
    if (vLevels.empty() || vLevels.size() > 6)
        r.Fail(root.source(), "branch_level", "a design has 1 to 6 [[branch_level]] tables (trunk first)");
    for (std::size_t i = 0; i < vLevels.size(); ++i)
    {
        CTable t = top.Child(*vLevels[i], "branch_level[" + std::to_string(i + 1) + "]");
        // The level is created in place and then filled through back(), so it starts from the
        // defaults of CBranchLevel. Paths count from 1, so the trunk is reported as
        // branch_level[1].
        ti.m_vBranchLevels.emplace_back();
        ReadBranchLevel(t, ti.m_vBranchLevels.back());
    }

    if (const toml::table* p = top.SubTable("leaves"))
    {
        CTable t = top.Child(*p, "leaves");
        CLeafInfo& li = ti.m_cLeafInfo;
        li.m_fSecondaryThreshold = t.Float("secondary_threshold", li.m_fSecondaryThreshold, 0.0f, 1.0f);
        li.m_nReferenceDepth = t.Int("reference_depth", li.m_nReferenceDepth, 0, 5);
        li.m_fSecondaryProbability = t.Float("secondary_probability", li.m_fSecondaryProbability, 0.0f, 1.0f);
        li.m_fSpacing = t.Float("spacing", li.m_fSpacing, 0.0f, 10.0f);
        li.m_nCollisionMode = t.Int("collision_mode", li.m_nCollisionMode, 0, 2);
        li.m_bDimming = t.Bool("dimming", li.m_bDimming);
        li.m_fDimmingStrength = t.Float("dimming_strength", li.m_fDimmingStrength, 0.0f, 1.0f);
        auto vTex = t.TableArray("texture");
        // The effect's leaf corner table holds two textures' cards (two entries, three
        // angle groups, four corners each).
        if (vTex.size() > 2)
            t.Fail("texture", "at most 2 leaf textures per species");
        for (std::size_t i = 0; i < vTex.size(); ++i)
        {
            CTable lt = t.Child(*vTex[i], "texture[" + std::to_string(i + 1) + "]");
            CLeafTexture lx;
            SLeafStyle st;
            lx.m_bSecondary = lt.Bool("secondary", false);
            lx.m_cColor = lt.Vec3("color", CVec3(1.0f, 1.0f, 1.0f), 0.0f, 1.0f);
            lx.m_fColorVariance = lt.Float("color_variance", 0.0f, 0.0f, 1.0f);
            // The default name carries the texture's number, so two unnamed textures of one
            // species do not share a file name.
            lx.m_strName = TextureName(lt, "name", d.strName + "Leaf" + std::to_string(i + 1) + ".dds");
            lx.m_cOrigin = lt.Vec3("origin", CVec3(0.5f, 0.0f, 0.0f), 0.0f, 1.0f);
            lx.m_cRelativeSize = lt.Vec3("relative_size", CVec3(0.05f, 0.05f, 0.0f), 0.0f, 1.0f);
            lx.m_cAbsoluteSize = lt.Vec3("absolute_size", CVec3(0.0f, 0.0f, 0.0f), 0.0f, 100.0f);
            st.strShape = lt.Choice("shape", "oval", { "oval", "lobed", "birch", "needles", "spray", "broad", "dead" });
            st.aColor = Color(lt, "paint", st.aColor);
            st.aVein = Color(lt, "vein", st.aVein);
            st.nCount = lt.Int("cluster", st.nCount, 1, 12);
            lt.Finish();
            // The two lists grow together: entry i of vLeafStyles describes how to paint entry i
            // of m_vTextures. Anything that adds, drops or reorders one must do the same to the
            // other.
            li.m_vTextures.push_back(lx);
            d.vLeafStyles.push_back(st);
        }
        t.Finish();
    }

    if (const toml::table* p = top.SubTable("wind"))
    {
        CTable t = top.Child(*p, "wind");
        CWindInfo& w = ti.m_cWindInfo;
        w.m_cStored = t.Vec3("stored", w.m_cStored, -360.0f, 360.0f);
        w.m_cLeafRock = t.Vec3("leaf_rock", w.m_cLeafRock, 0.0f, 4.0f);
        w.m_fStrength = t.Float("strength", w.m_fStrength, 0.0f, 4.0f);
        ti.m_nWindLevel = t.Int("level", ti.m_nWindLevel, 0, 6);
        m.m_fRockScale = t.Float("rock_scale", m.m_fRockScale, 0.0f, 10.0f);
        m.m_fRustleScale = t.Float("rustle_scale", m.m_fRustleScale, 0.0f, 10.0f);
        // An absent key leaves m_oWindWeightFlag untouched, which is not the same as writing false
        // into it. The false passed to Bool is therefore never used.
        if (t.Get("weight_grows_with_flexibility"))
            m.m_oWindWeightFlag = t.Bool("weight_grows_with_flexibility", false);
        t.Finish();
    }

    if (const toml::table* p = top.SubTable("lighting"))
    {
        CTable t = top.Child(*p, "lighting");
        CLightingInfo& l = m.m_cLighting;
        l.m_nBranchMethod = t.Int("branch_method", l.m_nBranchMethod, 0, 1);
        l.m_nLeafMethod = t.Int("leaf_method", l.m_nLeafMethod, 0, 1);
        l.m_nFrondMethod = t.Int("frond_method", l.m_nFrondMethod, 0, 1);
        l.m_afBranchMaterial = Material(t, "branch_material", l.m_afBranchMaterial);
        l.m_afLeafMaterial = Material(t, "leaf_material", l.m_afLeafMaterial);
        l.m_afFrondMaterial = Material(t, "frond_material", l.m_afFrondMaterial);
        l.m_fLeafLightScale = t.Float("leaf_light_scale", l.m_fLeafLightScale, 0.0f, 1.0f);
        l.m_nLightFlags = t.Int("light_flags", l.m_nLightFlags, 0, 3);
        t.Finish();
    }

    // One table feeds several structures: the model, its tree info and the leaf info inside that.
    // leaf_lod_levels belongs here and not in [leaves], where it would be refused as unknown.
    if (const toml::table* p = top.SubTable("lod"))
    {
        CTable t = top.Child(*p, "lod");
        m.m_nLodMode = t.Int("mode", m.m_nLodMode, 0, 3);
        m.m_fTransitionStart = t.Float("transition_start", m.m_fTransitionStart, 0.0f, 0.5f);
        m.m_fTransitionLength = t.Float("transition_length", m.m_fTransitionLength, 0.01f, 10.0f);
        m.m_fLeafLodSizeFactor = t.Float("leaf_lod_size_factor", m.m_fLeafLodSizeFactor, 0.0f, 4.0f);
        m.m_fBillboardTransitionWidth = t.Float("billboard_transition_width", m.m_fBillboardTransitionWidth, 0.0f, 0.95f);
        ti.m_nBranchLodLevels = t.Int("branch_lod_levels", ti.m_nBranchLodLevels, 1, 16);
        ti.m_fSmallestBranchFraction = t.Float("smallest_branch_fraction", ti.m_fSmallestBranchFraction, 0.0f, 1.0f);
        ti.m_fLeafReduction = t.Float("leaf_reduction", ti.m_fLeafReduction, 0.0f, 1.0f);
        ti.m_cLeafInfo.m_nLodLevels = t.Int("leaf_lod_levels", ti.m_cLeafInfo.m_nLodLevels, 1, 16);
        ti.m_fLargestBranchFraction = t.Float("largest_branch_fraction", ti.m_fLargestBranchFraction, 0.0f, 1.0f);
        ti.m_fBranchImportanceRandomness = t.Float("branch_importance_randomness", ti.m_fBranchImportanceRandomness, 0.0f, 1.0f);
        ti.m_fAlwaysKeptFraction = t.Float("always_kept_fraction", ti.m_fAlwaysKeptFraction, 0.0f, 1.0f);
        t.Finish();
    }

    if (const toml::table* p = top.SubTable("billboards"))
    {
        CTable t = top.Child(*p, "billboards");
        d.n360Images = t.Int("images_360", d.n360Images, 0, 8);
        d.bHorizontal = t.Bool("horizontal", d.bHorizontal);
        d.fBakeElevation = t.Float("elevation", d.fBakeElevation, 0.0f, 45.0f);
        t.Finish();
    }
    // Set outside the block so that the model's flags also follow the design's defaults when
    // [billboards] is missing. images_360 = 0 turns the first flag off, and any count from 1 to 8
    // turns it on.
    m.m_b360Billboards = d.n360Images > 0;
    m.m_bHorizontalBillboard = d.bHorizontal;

    if (const toml::table* p = top.SubTable("fronds"))
    {
        CTable t = top.Child(*p, "fronds");
        SFrondValues& f = m.m_sFronds;
        f.m_bEnabled = t.Bool("enabled", f.m_bEnabled);
        f.m_nLevel = t.Int("level", f.m_nLevel, 0, 6);
        f.m_nType = t.Int("type", f.m_nType, 0, 1);
        f.m_nBlades = t.Int("blades", f.m_nBlades, 1, 8);
        // Unlike the branch curves, a missing profile keeps the value the frond structure already
        // has.
        f.m_cProfile = t.Curve("profile", f.m_cProfile);
        f.m_nProfilePoints = t.Int("profile_points", f.m_nProfilePoints, 2, 16);
        f.m_nLodLevels = t.Int("lod_levels", f.m_nLodLevels, 1, 16);
        f.m_fLargestFraction = t.Float("largest_fraction", f.m_fLargestFraction, 0.0f, 1.0f);
        f.m_fSmallestFraction = t.Float("smallest_fraction", f.m_fSmallestFraction, 0.0f, 1.0f);
        f.m_fImportanceRandomness = t.Float("importance_randomness", f.m_fImportanceRandomness, 0.0f, 1.0f);
        f.m_fAlwaysKeptFraction = t.Float("always_kept_fraction", f.m_fAlwaysKeptFraction, 0.0f, 1.0f);
        f.m_nMinSections = t.Int("min_sections", f.m_nMinSections, 1, 40);
        f.m_nMinProfileHalf = t.Int("min_profile_half", f.m_nMinProfileHalf, 1, 16);
        auto vTex = t.TableArray("texture");
        if (vTex.size() > 1)
            t.Fail("texture", "at most 1 frond texture per species");
        for (std::size_t i = 0; i < vTex.size(); ++i)
        {
            CTable ft = t.Child(*vTex[i], "texture[" + std::to_string(i + 1) + "]");
            CFrondTexture fx;
            SFrondStyle st;
            fx.m_strName = TextureName(ft, "name", d.strName + "Frond" + std::to_string(i + 1) + ".dds");
            fx.m_fAspect = ft.Float("aspect", fx.m_fAspect, 0.01f, 4.0f);
            fx.m_fSizeScale = ft.Float("size_scale", fx.m_fSizeScale, 0.01f, 10.0f);
            fx.m_fMinAngle = ft.Float("min_angle", fx.m_fMinAngle, -180.0f, 180.0f);
            fx.m_fMaxAngle = ft.Float("max_angle", fx.m_fMaxAngle, -180.0f, 180.0f);
            st.strShape = ft.Choice("shape", st.strShape, { "fern", "twig" });
            st.aColor = Color(ft, "paint", st.aColor);
            st.nLeaflets = ft.Int("leaflets", st.nLeaflets, 2, 40);
            ft.Finish();
            f.m_vTextures.push_back(fx);
            // Kept in step with m_vTextures by index, as the leaf styles are.
            d.vFrondStyles.push_back(st);
        }
        // Checked only after the list has been read. Fronds that are not enabled may do without a
        // texture.
        if (f.m_bEnabled && f.m_vTextures.empty())
            t.Fail("texture", "enabled fronds need at least one [[fronds.texture]]");
        t.Finish();
    }

    auto vColl = top.TableArray("collision");
    if (!vColl.empty())
    {
        // The list is created only when the design has at least one object, so a design without
        // collision leaves the optional unset instead of holding an empty list.
        m.m_oCollision.emplace();
        for (std::size_t i = 0; i < vColl.size(); ++i)
        {
            CTable t = top.Child(*vColl[i], "collision[" + std::to_string(i + 1) + "]");
            CCollisionObject o;
            const std::string strType = t.Choice("type", "capsule", { "sphere", "capsule", "box" });
            // Choice has already refused other words, so the last branch can only be "box": sphere
            // is 0, capsule 1, box 2.
            o.m_nType = strType == "sphere" ? 0 : (strType == "capsule" ? 1 : 2);
            o.m_cPosition = t.Vec3("position", CVec3(), -1000.0f, 1000.0f);
            o.m_cDimensions = t.Vec3("dimensions", CVec3(1.0f, 1.0f, 1.0f), 0.0f, 1000.0f);
            t.Finish();
            m.m_oCollision->push_back(o);
        }
    }

    if (const toml::table* p = top.SubTable("user"))
    {
        CTable t = top.Child(*p, "user");
        // Read by hand, as CTable has no reader for lists of texts. The errors go through r
        // directly, so the path "user.text" is spelled out and must follow any renaming of the
        // key.
        const toml::node* pText = t.Get("text");
        if (pText)
        {
            const toml::array* pa = pText->as_array();
            if (!pa)
                r.Fail(pText->source(), "user.text", "expected a list of texts");
            for (const toml::node& e : *pa)
            {
                auto v = e.value_exact<std::string>();
                if (!v)
                    r.Fail(e.source(), "user.text", "expected a list of texts");
                // File order is kept, and empty texts are stored like the others.
                m.m_vUserText.push_back(*v);
            }
        }
        t.Finish();
    }

    // These values go to the design itself, not into the tree model.
    if (const toml::table* p = top.SubTable("bark"))
    {
        CTable t = top.Child(*p, "bark");
        d.sBark.strPattern = t.Choice("pattern", d.sBark.strPattern, { "furrowed", "plates", "birch", "smooth", "weathered" });
        d.sBark.aLight = Color(t, "light", d.sBark.aLight);
        d.sBark.aDark = Color(t, "dark", d.sBark.aDark);
        d.sBark.fRidges = t.Float("ridges", d.sBark.fRidges, 1.0f, 32.0f);
        d.sBark.fRoughness = t.Float("roughness", d.sBark.fRoughness, 0.0f, 1.0f);
        t.Finish();
    }
    // Has to stay after the last SubTable and TableArray call on top. It catches misspelled
    // tables, such as [leafs], which would otherwise be skipped as if the optional table were
    // absent.
    top.Finish();
    return d;
}

} // namespace forestgen
