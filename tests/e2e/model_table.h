// A small in-memory model of one table in one work area as an xBase application sees it:
// the records, the position, BOF/EOF/FOUND, SET DELETED, a filter (perhaps on the related
// record of a second, fixed table), the open orders with their scopes, key positions and
// counts. Moves follow the language's rules: GO TOP/BOTTOM land on the first/last
// visible record, GOTO ignores filters, SKIP moves among the visible records from where
// the area stands, a failed hard seek ends at the end of data, LOCATE walks the visible
// records from the top.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace model {

constexpr int kNameWidth = 10;

struct Rec {
    std::string name = std::string(kNameWidth, ' ');  // C(10), padded
    int32_t qty = 0;                                  // N(6)
    double price = 0;                                 // N(10,2)
    bool active = false;                              // L
    std::string since = "        ";                   // D, YYYYMMDD or blanks
    std::string notes;                                // M
    bool deleted = false;
};

inline std::string Padded(std::string s)
{
    s.resize(kNameWidth, ' ');
    return s;
}

// Comparison of texts under SET EXACT OFF: over the right operand's length; a left text
// that ends first is smaller.
inline int CompareText(const std::string& left, const std::string& right)
{
    const size_t n = std::min(left.size(), right.size());
    const int c = left.compare(0, n, right, 0, n);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return left.size() < right.size() ? -1 : 0;
}

// Filters: the text the server is given and what the application means, of a record and
// its related record of KIN (the record numbered by QTY, or a blank one). A compiled
// filter's block is its text compiled by the runtime; the others' blocks are the
// application's own code.
struct FilterDef {
    const char* text;
    bool (*accepts)(const Rec& r, const Rec& kin);
    bool compiled = false;
};
// LIMIT, the memory variable the last filter reads; its own step sets the filter and
// changes the variable (the others are drawn by SetFilter).
inline int32_t limit = 0;
inline constexpr int kLimitFilter = 9;
inline const FilterDef kFilters[] = {
    {"QTY > 20", [](const Rec& r, const Rec&) { return r.qty > 20; }},
    {"ACTIVE .AND. QTY < 40", [](const Rec& r, const Rec&) { return r.active && r.qty < 40; }},
    {"NAME > \"M\"", [](const Rec& r, const Rec&) { return CompareText(r.name, "M") > 0; }},
    {"VAL(STR(QTY)) > 15", [](const Rec& r, const Rec&) { return r.qty > 15; }},
    {"SUBSTR(NAME, 1, 1) = \"A\" .OR. QTY < 5", [](const Rec& r, const Rec&) { return r.name[0] == 'A' || r.qty < 5; }},
    {"SUBSTR(KIN->NAME, 1, 1) = \"M\"", [](const Rec&, const Rec& kin) { return kin.name[0] == 'M'; }, true},
    {"KIN->ACTIVE .AND. QTY > 10", [](const Rec& r, const Rec& kin) { return kin.active && r.qty > 10; }, true},
    // == compares whole texts: a C(10) field never equals a shorter text.
    {"NAME == \"Cy        \" .OR. KIN->NAME == \"Pat\"",
     [](const Rec& r, const Rec&) { return r.name == "Cy        "; }, true},
    {"TRIM(NAME) == \"cy\" .OR. NAME == \"M\" .OR. KIN->NAME == \"Zed       \"",
     [](const Rec& r, const Rec& kin) { return r.name == "cy        " || kin.name == "Zed       "; }, true},
    {"QTY > LIMIT", [](const Rec& r, const Rec&) { return r.qty > limit; }, true},
};
static_assert(std::size(kFilters) == kLimitFilter + 1);

// Orders: the character keys are the name in capitals or in small letters (the server
// computes the first, the client the second); the numeric key is QTY.
struct OrderDef {
    const char* tag;
    const char* key;
    int kase;  // character keys: 1 capitals, -1 small letters; 0 numeric
};
inline const OrderDef kOrders[] = {{"BYNAME", "UPPER(NAME)", 1}, {"BYQTY", "QTY", 0}, {"BYLOW", "LOWER(NAME)", -1}};

struct Key {
    std::string text;
    double number = 0;
};

inline Key KeyOf(const OrderDef& o, const Rec& r)
{
    if (o.kase == 0)
        return {"", double(r.qty)};
    std::string t = r.name;
    for (char& c : t)
        c = char(o.kase > 0 ? std::toupper(uint8_t(c)) : std::tolower(uint8_t(c)));
    return {t, 0};
}

// A record's key against a searched key or a scope: character keys over the searched
// text's length.
inline int CompareKey(const OrderDef& o, const Key& key, const Key& searched)
{
    if (o.kase == 0)
        return key.number < searched.number ? -1 : key.number > searched.number ? 1 : 0;
    return CompareText(key.text, searched.text);
}

struct Scopes {
    std::optional<Key> top, bottom;
};

struct Model {
    std::vector<Rec> recs;
    std::vector<Rec> kin;  // KIN: fixed, related to each record by QTY
    int recno = 1;         // Count() + 1 at the end-of-data position
    bool eof = true;
    std::optional<bool> bof = true;  // none where the rules leave it open
    std::optional<bool> found;       // known right after a seek only
    bool setDeleted = false;
    bool shared = true;
    int filter = -1;                    // index into kFilters
    int focus = -1;                     // index into kOrders; one of `open` or none
    std::set<int> open;                 // orders known to be open in the area
    Scopes scopes[std::size(kOrders)];  // each order keeps its own while open
    std::set<int> orders;               // created on the server
    bool unique = false;                // the orders list the lowest record of each key only

    int Count() const { return int(recs.size()); }
    bool Phantom() const { return recno > Count(); }
    const Rec& At(int r) const { return recs[size_t(r - 1)]; }
    Rec* Current() { return Phantom() ? nullptr : &recs[size_t(recno - 1)]; }

    const Rec& KinOf(const Rec& r) const
    {
        static const Rec blank;
        return r.qty >= 1 && size_t(r.qty) <= kin.size() ? kin[size_t(r.qty - 1)] : blank;
    }
    bool InScope(const Rec& r) const
    {
        if (focus < 0)
            return true;  // the open orders keep their scopes while not controlling
        const OrderDef& o = kOrders[focus];
        const Key k = KeyOf(o, r);
        const Scopes& s = scopes[focus];
        return (!s.top || CompareKey(o, k, *s.top) >= 0) && (!s.bottom || CompareKey(o, k, *s.bottom) <= 0);
    }
    bool Visible(int r) const
    {
        const Rec& rec = At(r);
        return !(setDeleted && rec.deleted) && (filter < 0 || kFilters[filter].accepts(rec, KinOf(rec))) &&
               InScope(rec);
    }
    // Every record number in the order of the focus order (ties by record number).
    std::vector<int> Ordered() const
    {
        std::vector<int> all(recs.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = int(i + 1);
        if (focus >= 0) {
            const OrderDef& o = kOrders[focus];
            std::stable_sort(all.begin(), all.end(),
                             [&](int a, int b) { return CompareKey(o, KeyOf(o, At(a)), KeyOf(o, At(b))) < 0; });
            if (unique)
                all.erase(
                    std::unique(all.begin(), all.end(),
                                [&](int a, int b) { return CompareKey(o, KeyOf(o, At(a)), KeyOf(o, At(b))) == 0; }),
                    all.end());
        }
        return all;
    }
    // How many records of the focus order sort before record r (a unique order's
    // duplicate stands after the lowest record of its key).
    int PlaceOf(int r) const
    {
        const std::vector<int> all = Ordered();
        const auto at = std::find(all.begin(), all.end(), r);
        if (at != all.end())
            return int(at - all.begin());
        const OrderDef& o = kOrders[focus];
        return int(std::count_if(all.begin(), all.end(), [&](int e) {
            const int c = CompareKey(o, KeyOf(o, At(e)), KeyOf(o, At(r)));
            return c < 0 || (c == 0 && e < r);
        }));
    }
    std::vector<int> VisibleOrdered() const
    {
        std::vector<int> v;
        for (int r : Ordered())
            if (Visible(r))
                v.push_back(r);
        return v;
    }

    void Stand(int r, std::optional<bool> b, bool e)
    {
        recno = r;
        bof = b;
        eof = e;
        found.reset();
    }
    void ToPhantom(std::optional<bool> b) { Stand(Count() + 1, b, true); }

    void GoTop()
    {
        const std::vector<int> v = VisibleOrdered();
        v.empty() ? ToPhantom(true) : Stand(v.front(), false, false);
    }
    void GoBottom()
    {
        const std::vector<int> v = VisibleOrdered();
        v.empty() ? ToPhantom(true) : Stand(v.back(), false, false);
    }
    void GoTo(int n) { n >= 1 && n <= Count() ? Stand(n, false, false) : ToPhantom(std::nullopt); }

    void Skip(int n)
    {
        if (n == 0) {
            Stand(recno, std::nullopt, Phantom());
            return;
        }
        const std::vector<int> v = VisibleOrdered();
        // The visible records before the current one, and whether it is one of them.
        int before = int(v.size());
        bool visible = false;
        if (!Phantom()) {
            const std::vector<int> all = Ordered();
            const auto at = PlaceOf(recno);
            before = 0;
            for (auto i = all.begin(); i != all.begin() + at; ++i)
                before += Visible(*i) ? 1 : 0;
            visible = Visible(recno) && std::find(all.begin(), all.end(), recno) != all.end();
        }
        if (n > 0) {
            const int target = before + (visible ? n : n - 1);
            if (target < int(v.size()))
                Stand(v[size_t(target)], false, false);
            else
                ToPhantom(Count() == 0 ? std::optional<bool>(true) : v.empty() ? std::nullopt : std::optional(false));
            return;
        }
        const int target = before + n;
        if (target >= 0)
            Stand(v[size_t(target)], false, false);
        else if (v.empty())
            ToPhantom(true);
        else
            Stand(v.front(), true, false);
    }

    void Seek(const Key& key, bool soft, bool last)
    {
        const OrderDef& o = kOrders[focus];
        const std::vector<int> v = VisibleOrdered();
        std::optional<int> hit;
        for (int r : v) {
            const int c = CompareKey(o, KeyOf(o, At(r)), key);
            if (last ? c == 0 : c >= 0) {
                hit = r;
                if (!last)
                    break;
            }
        }
        const bool match = hit && CompareKey(o, KeyOf(o, At(*hit)), key) == 0;
        if (match || (hit && soft))
            Stand(*hit, false, false);
        else
            ToPhantom(std::nullopt);
        found = match;
    }

    void Append()
    {
        recs.push_back(Rec{});
        Stand(Count(), false, false);
    }
    void Pack()
    {
        std::erase_if(recs, [](const Rec& r) { return r.deleted; });
        GoTop();
    }
    void Zap()
    {
        recs.clear();
        GoTop();
    }
    // LOCATE FOR: from the top, the first visible record that `cond` accepts, else the end.
    template <class Cond>
    void Locate(Cond cond)
    {
        GoTop();
        SearchOn(cond);
    }
    // CONTINUE: the same from the visible record after the current one.
    template <class Cond>
    void Continue(Cond cond)
    {
        Skip(1);
        SearchOn(cond);
    }
    template <class Cond>
    void SearchOn(Cond cond)
    {
        if (Phantom()) {
            found = false;
            return;
        }
        const std::vector<int> v = VisibleOrdered();
        for (auto i = std::find(v.begin(), v.end(), recno); i != v.end(); ++i)
            if (cond(At(*i))) {
                Stand(*i, false, false);
                found = true;
                return;
            }
        ToPhantom(false);
        found = false;
    }

    // The key position of the current record in the controlling order: 0 at the end of
    // data; none for a record the order does not show.
    std::optional<int> KeyNo() const
    {
        if (Phantom())
            return 0;
        const std::vector<int> v = VisibleOrdered();
        const auto at = std::find(v.begin(), v.end(), recno);
        return at == v.end() ? std::nullopt : std::optional<int>(int(at - v.begin()) + 1);
    }
    int KeyCount() const { return int(VisibleOrdered().size()); }
    void KeyGoTo(int n) { Stand(VisibleOrdered()[size_t(n - 1)], false, false); }

    // A new order list, every scope cleared: `order` (or none) open and controlling. (Other
    // orders may stay open too: a KELCDX area opens every order of the table's bag.)
    void ListOrder(int order)
    {
        focus = order;
        open.clear();
        if (order >= 0)
            open.insert(order);
        for (Scopes& s : scopes)
            s = {};
    }
    void Reopen(bool asShared)
    {
        shared = asShared;
        filter = -1;
        ListOrder(-1);
        GoTop();
    }
};

}  // namespace model
