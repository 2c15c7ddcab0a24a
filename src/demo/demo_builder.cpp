/*
 * Fills a new repository with invented users, projects, folders, objects and the dependencies
 * between them, all drawn from seeded random streams. build_demo_repository runs one Builder on
 * the calling thread for users, projects, objects and schema entries, and a second on a helper
 * thread that writes the dependencies to a scratch file, copied in at the end. The two share no
 * data: they agree on object IDs because both make the same draws from the same streams. So a draw
 * that affects objects must happen in both parts, even where one of them writes nothing. A row
 * budget per project, split by kind and then by folder, steers the sizes.
 */
#include "demo/demo_builder.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/atomic_file.h"
#include "common/kinds.h"
#include "metadata/repository/repository_format.h"
#include "metadata/repository/sqlite.h"

namespace vorpane {
namespace {

using namespace std::string_view_literals;

// Members of one generated folder stay below this, whatever the project's size, so that a
// reader holding one folder at a time needs the same memory for any size.
constexpr std::int64_t kMaxLeavesPerFolder = 150;
// Also the size of the arrays in fill(). Once more than about 30 * 150 rows are left for
// subfolders, their number stays at 30 and the subfolders split further themselves.
constexpr std::int64_t kMaxSubfoldersPerFolder = 30;
// Projects after the first aim at 180 to 449 rows: the minimum plus a draw from 0 to 269.
constexpr std::int64_t kSmallProjectMin = 180;
constexpr std::int64_t kSmallProjectSpread = 270;

// Argon2id at a modest cost: verifying a login stays cheap in time and memory.
constexpr unsigned long long kHashOpsLimit = 2;
// In bytes, as libsodium takes it; password_hash() writes it in KiB, so 19 MiB appears as m=19456.
constexpr std::size_t kHashMemLimit = 19u * 1024u * 1024u;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// crypto_pwhash() takes the salt as a bare pointer without a length, so a shorter array would be
// read past its end.
static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);

// ---- seeded randomness -------------------------------------------------------------------
// Our own generator: std:: engines' distributions differ between library versions, and the
// same seed must give the same file everywhere.

std::uint64_t splitmix64(std::uint64_t& state) {
  // Advances the caller's state, so repeated calls on one variable give a sequence. The unsigned
  // arithmetic wraps by definition, and the constants and shifts are part of what a seed means:
  // changing one changes the generated file.
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

//! xoshiro256**, seeded through splitmix64.
class Random {
 public:
  // Seed and stream together select a sequence. Multiplying by an odd constant is reversible
  // modulo 2^64, so two streams of one seed start from different values. The streams drawn from
  // are 1 for project positions and IDs, 2 for users, 100 + index for a project's objects and 300
  // + index for its dependencies.
  Random(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t s = seed ^ (stream * 0xD1B54A32D192ED03ull);
    for (auto& word : state_) word = splitmix64(s);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    // Kept before state_[1] changes below. The result above also comes from the old state, and the
    // XOR steps feed each other, so their order cannot change without changing the output for
    // every seed.
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  //! A value in [0, n); 0 when n is 0.
  std::uint64_t below(std::uint64_t n) {
    // Scales the draw instead of taking a remainder: the high 64 bits of draw * n. With n = 10 and
    // a draw of 2^63 the result is 5. It takes exactly one draw whatever n is, even 0, which keeps
    // the sequence predictable.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }

  //! A value in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    // hi must not be below lo: the difference is turned into an unsigned number and would become
    // huge. Equal bounds still use up a draw, so between(1, 1) is not free of effect on what
    // follows.
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo) + 1));
  }

  //! True with the given chance in thousandths.
  bool chance(int per_mille) { return below(1000) < static_cast<std::uint64_t>(per_mille); }

  // The list must not be empty, since below(0) gives 0 and element 0 would not exist. One draw for
  // each pick.
  std::string_view pick(std::span<const std::string_view> items) {
    return items[below(items.size())];
  }

  void fill(unsigned char* out, std::size_t n) {
    // Uses the top byte of a fresh draw for each byte, so a 16-byte salt moves the sequence on by
    // 16 draws.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(next() >> 56);
  }

 private:
  // k must lie in 1 to 63: with 0 the right shift would be by 64, which is undefined.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_{};
};

//! 32 uppercase hex digits and a terminating NUL.
using Id = std::array<char, 33>;

// Two draws make one ID, 16 hex digits each. The text is fixed in width and digits sort before
// uppercase letters, which write_uses() relies on to sort IDs as numbers.
Id random_id(Random& rng) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  Id id{};
  for (int half = 0; half < 2; ++half) {
    const std::uint64_t v = rng.next();
    // Highest digit first: the shift runs from 60 at i = 0 down to 0 at i = 15.
    for (int i = 0; i < 16; ++i) id[half * 16 + i] = kDigits[(v >> (60 - 4 * i)) & 0xF];
  }
  id[32] = '\0';
  return id;
}

// ---- dates -------------------------------------------------------------------------------

using Seconds = std::int64_t;  // since 1970-01-01T00:00:00Z
constexpr Seconds kDay = 86400;

// Midnight UTC of the given day; utc(1970, 1, 2) is 86400.
constexpr Seconds utc(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d}.time_since_epoch().count() * kDay;
}

constexpr Seconds kFirstDate = utc(2015, 1, 1);
// The last second of 30 June 2026. dates() keeps both dates at or before it.
constexpr Seconds kLastDate = utc(2026, 7, 1) - 1;
constexpr Seconds kMigrationDay = utc(2020, 2, 10);  // many objects were moved in on one day
constexpr Seconds kThreeYears = 3 * 365 * kDay;

//! "YYYY-MM-DDThh:mm:ssZ" and a terminating NUL.
using DateText = std::array<char, 21>;

// Formats by hand into a fixed buffer, so neither the locale nor an allocation is involved. The
// four year digits hold years 0 to 9999.
DateText date_text(Seconds t) {
  // Rounds down for times before 1970 too, so that the seconds of the day are never negative. For
  // t = -1, (-1 - 86400 + 1) / 86400 is -1 and secs becomes 86399, giving 1969-12-31T23:59:59Z;
  // plain division would give day 0 and -1 seconds.
  const Seconds days = t >= 0 ? t / kDay : (t - kDay + 1) / kDay;
  const Seconds secs = t - days * kDay;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  const int y = static_cast<int>(ymd.year());
  const unsigned fields[] = {static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                             static_cast<unsigned>(secs / 3600),
                             static_cast<unsigned>(secs / 60 % 60),
                             static_cast<unsigned>(secs % 60)};
  DateText out{};
  out[0] = static_cast<char>('0' + y / 1000 % 10);
  out[1] = static_cast<char>('0' + y / 100 % 10);
  out[2] = static_cast<char>('0' + y / 10 % 10);
  out[3] = static_cast<char>('0' + y % 10);
  // One separator after each two-digit field: month '-', day 'T', hour ':', minute ':', second
  // 'Z'. Four year digits, a dash and five groups of three fill positions 0 to 19.
  static constexpr char kSeparators[] = "-T::Z";
  std::size_t pos = 4;
  out[pos++] = '-';
  for (int i = 0; i < 5; ++i) {
    out[pos++] = static_cast<char>('0' + fields[i] / 10);
    out[pos++] = static_cast<char>('0' + fields[i] % 10);
    out[pos++] = kSeparators[i];
  }
  out[20] = '\0';
  return out;
}

// ---- the project layout ------------------------------------------------------------------

enum class Kind {
  // The values serve as indices into by_kind_, whose length is that of kLayouts. A kind added here
  // needs its row there as well, or its index would lie past the end and layout_of() would return
  // the wrong row.
  AutoStyles,
  Consolidations,
  CustomGroups,
  Documents,
  DrillMaps,
  Filters,
  Metrics,
  Prompts,
  Reports,
  Searches,
  Templates,
  Attributes,
  Facts,
  Hierarchies,
  PartitionMappings,
  Tables,
  Transformations,
};

// Where the objects of one kind go and how much of a project they take. Without a `list`,
// add_leaf() writes no schema entry for them.
struct KindLayout {
  Kind kind;
  std::string_view folder;         // its folder in `top`
  std::string_view top;            // kPublicObjects or kSchemaObjects
  std::optional<SchemaList> list;  // the schema list that names its objects
  int share;                       // thousandths of a project's objects
};

// Reads the tool's own table of kinds, so a folder or schema list changed there carries over to
// the demo layout instead of being repeated here. The calls stand in the initialiser of a
// constexpr array, where a throw is a compile error.
constexpr const KindInfo& listed_kind(std::string_view cli_name) {
  const std::optional<std::size_t> i = kind_by_cli_name(cli_name);
  if (!i) throw std::logic_error("no kind of that name");  // stops the compilation
  return vorpane::kKinds[*i];
}

// A kind the tool lists from its folder: the folder where the tool looks for it.
constexpr KindLayout in_kind_folder(Kind kind, std::string_view cli_name, int share) {
  const KindInfo& k = listed_kind(cli_name);
  return {kind, k.folder, k.top_folder, std::nullopt, share};
}

// A kind the tool lists from a schema list: the list names its objects wherever they are.
constexpr KindLayout in_schema_list(Kind kind, std::string_view folder, std::string_view cli_name,
                                    int share) {
  return {kind, folder, kSchemaObjects, listed_kind(cli_name).schema, share};
}

// In the order of their folders; the shares give a realistic mix of a large project.
constexpr std::array<KindLayout, 17> kLayouts{{
    in_kind_folder(Kind::AutoStyles, "autostyles", 10),
    in_kind_folder(Kind::Consolidations, "consolidations", 20),
    in_kind_folder(Kind::CustomGroups, "custom-groups", 20),
    {Kind::Documents, "Documents", kPublicObjects, std::nullopt, 90},  // listed by no kind
    in_kind_folder(Kind::DrillMaps, "drill-maps", 10),
    in_kind_folder(Kind::Filters, "filters", 100),
    in_kind_folder(Kind::Metrics, "metrics", 150),
    in_kind_folder(Kind::Prompts, "prompts", 60),
    in_kind_folder(Kind::Reports, "reports", 330),
    in_kind_folder(Kind::Searches, "searches", 40),
    in_kind_folder(Kind::Templates, "templates", 40),
    in_schema_list(Kind::Attributes, "Attributes", "attributes", 50),
    in_schema_list(Kind::Facts, "Facts", "facts", 20),
    in_kind_folder(Kind::Hierarchies, "hierarchies", 10),
    in_kind_folder(Kind::PartitionMappings, "partition-mappings", 10),
    in_schema_list(Kind::Tables, "Tables", "tables", 30),
    in_kind_folder(Kind::Transformations, "transformations", 10),
}};

// The enumerators each have a row in kLayouts, so the fallback after the loop serves only to give
// the function a return value on every path.
constexpr const KindLayout& layout_of(Kind kind) {
  for (const auto& k : kLayouts) {
    if (k.kind == kind) return k;
  }
  return kLayouts[0];
}

constexpr int total_share() {
  int sum = 0;
  for (const auto& k : kLayouts) sum += k.share;
  return sum;
}
// write_project() hands out rows by cumulative share. With a sum of exactly 1000 the last row's
// share reaches the whole budget; another sum would leave the project short of it or over it.
static_assert(total_share() == 1000);

// Taken by project index; the first names the large project. Past the end of the list names are
// numbered, so the thirteenth project is "Sandbox 13".
constexpr std::array<std::string_view, 12> kProjectNames{
    "MicroStrategy Tutorial",    "Sales Analytics",       "Finance Reporting",
    "Human Resources Analytics", "Supply Chain Insights", "Marketing Campaigns",
    "Contrôle de gestion",       "Customer Experience",   "Retail Operations",
    "Executive Scorecards",      "Procurement",           "Data Quality Sandbox",
};

// A user with can_log_in false still gets a row, with an empty string in place of a password hash.
struct OtherUser {
  std::string_view login;
  std::string_view full_name;
  bool can_log_in;
};

// One whose login equals the user chosen in the options is left out. All the others but "guest"
// can own objects, so the length of this list affects which owner a draw lands on.
constexpr std::array<OtherUser, 10> kOtherUsers{{
    {"jsmith", "John Smith", true},
    {"mmueller", "Jürgen Müller", true},
    {"zdubois", "Zoë Dubois", true},
    {"mgarcia", "María José García", false},
    {"tyamada", "山田 太郎", false},
    {"gpapadopoulos", "Γιώργος Παπαδόπουλος", false},
    {"akowalska", "Anna Kowalska", false},
    {"praman", "Priya Raman", false},
    {"oadeyemi", "Olusegun Adeyemi", false},
    {"guest", "Guest", false},
}};

// ---- names -------------------------------------------------------------------------------

constexpr std::string_view kDimensions[] = {
    "Customer",    "Region", "Country",  "City",      "Store",      "Product", "Category",
    "Subcategory", "Brand",  "Supplier", "Employee",  "Department", "Channel", "Call Center",
    "Promotion",   "Item",   "Manager",  "Warehouse", "Sales Rep",  "Segment", "Account"};
// In this and the following lists a draw picks by length and order. Adding or moving an entry
// changes the names a seed gives, and since add_leaf() and fill() draw again when a name is taken,
// it can shift the objects that follow too.
constexpr std::string_view kPlurals[] = {
    "Customers", "Regions",   "Countries", "Cities", "Stores",   "Products",   "Categories",
    "Brands",    "Suppliers", "Employees", "Items",  "Accounts", "Sales Reps", "Segments"};
constexpr std::string_view kMeasures[] = {"Revenue",
                                          "Profit",
                                          "Cost",
                                          "Units Sold",
                                          "Discount",
                                          "Gross Margin",
                                          "Freight",
                                          "Orders",
                                          "Returns",
                                          "Inventory",
                                          "Headcount",
                                          "Budget",
                                          "Forecast",
                                          "Net Sales",
                                          "Gross Sales",
                                          "Profit & Loss",
                                          "Average Order Value",
                                          "Customer Count"};
constexpr std::string_view kPeriods[] = {"Daily",     "Weekly", "Monthly",
                                         "Quarterly", "Yearly", "Year-to-Date"};
constexpr std::string_view kDepartments[] = {
    "Sales",        "Finance",          "Marketing",   "Operations", "Executive", "Human Resources",
    "Supply Chain", "Customer Service", "Procurement", "IT",         "Logistics", "Retail"};
constexpr std::string_view kRegions[] = {"EMEA",          "APAC",    "Americas", "North America",
                                         "Latin America", "DACH",    "Nordics",  "Benelux",
                                         "France",        "Germany", "Japan",    "Greece"};
constexpr std::string_view kYears[] = {"2015", "2016", "2017", "2018", "2019", "2020",
                                       "2021", "2022", "2023", "2024", "2025", "2026"};
constexpr std::string_view kQuarters[] = {"Q1", "Q2", "Q3", "Q4"};
constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
constexpr std::string_view kMiscFolders[] = {
    "Drafts",  "Archive",  "Work in Progress",  "Certified",
    "Shared",  "Ad Hoc",   "Development",       "Production",
    "Testing", "Personal", "Customer Requests", "Legacy"};
constexpr std::string_view kEmptyFolders[] = {"Old",        "Temp",      "Backup",
                                              "New Folder", "To Review", "Unused"};
constexpr std::string_view kSchemaFolders[] = {"Customers", "Geography", "Products",  "Time",
                                               "Employees", "Finance",   "Inventory", "Sales",
                                               "Lookup",    "Staging",   "Promotions"};
// Takes about 3 in 100 random folder names and 1 in 100 random leaf names, tables excepted, so
// text outside ASCII turns up in folders and objects alike.
constexpr std::string_view kNonAscii[] = {
    "Umsatz März",       "Ventes été",          "売上レポート",
    "Ελληνικά",          "Kundenübersicht",     "Résultats trimestriels",
    "Ventas por región", "Продажи по регионам", "매출 보고서",
    "Çeyrek Satışları",  "Přehled nákladů",     "Sprzedaż roczna"};
// Uppercase parts joined with underscores by leaf_name(), so a table reads like a database name:
// "LU_CUSTOMER" or "REL_ITEM_STORE".
constexpr std::string_view kTableDimensions[] = {
    "CUSTOMER", "REGION", "COUNTRY",  "CITY",     "STORE",     "PRODUCT",
    "CATEGORY", "BRAND",  "SUPPLIER", "EMPLOYEE", "CHANNEL",   "ITEM",
    "DAY",      "MONTH",  "QUARTER",  "YEAR",     "PROMOTION", "CALL_CTR"};
constexpr std::string_view kTableFacts[] = {"SALES",   "INVENTORY", "ORDERS",       "RETURNS",
                                            "FREIGHT", "BUDGET",    "ORDER_DETAIL", "SHIPMENTS"};
constexpr std::string_view kAttributeSuffixes[] = {"Name",  "Code",   "Type", "Group",
                                                   "Level", "Status", "Key",  "Class"};
constexpr std::string_view kMetricSuffixes[] = {
    "YTD",       "MTD",      "Growth %",       "Rank",     "Avg",
    "Last Year", "Forecast", "Contribution %", "Variance", "(Count)"};
constexpr std::string_view kTransformations[] = {
    "Last Year",     "Last Month",      "Last Quarter",  "Previous Day",          "Year to Date",
    "Month to Date", "Quarter to Date", "Two Years Ago", "Same Period Last Year", "Next Month"};
constexpr std::string_view kAutoStyles[] = {
    "Corporate",    "Squares", "Pastel", "Executive Blue", "Gray Scale", "Classic",
    "Contemporary", "Fashion", "Ocean",  "Autumn",         "Nordic"};
constexpr std::string_view kHierarchies[] = {"Time",         "Geography", "Products",
                                             "Organization", "Customers", "Promotions"};
// One entry holds a line break and several hold non-ASCII text, so descriptions exercise both.
constexpr std::string_view kDescriptions[] = {
    "Certified by the BI competence center.",
    "Migrated from the 2018 environment.",
    "Do not modify: used by the executive dashboard.",
    "Beschreibung: Umsatz je Region (März).",
    "Rapport mensuel des ventes — été.",
    "Owner left the company; review before reuse.",
    "Requested by the regional managers.\nRefreshed every Monday.",
    "Temporary copy for the audit.",
    "売上の月次集計。",
};

// Names a reader could take for something other than text; the workbook must keep them as text.
constexpr std::string_view kTrickyReportNames[] = {
    "=SUM(A1)", "00123", "2024-01-05", "Umsatz März", "Ventes été", "売上レポート", "Ελληνικά"};

// Branches deeper than the walk's seven levels.
constexpr std::string_view kDeepReportBranch[] = {"Archive", "Regional", "EMEA",       "Germany",
                                                  "Bavaria", "München",  "Store 0042", "Daily",
                                                  "2019",    "Q3",       "September",  "Week 38"};
// Eleven levels. deep_branch() adds five leaves to them, so this branch takes 16 rows of the
// metrics budget.
constexpr std::string_view kDeepMetricBranch[] = {
    "Finance",  "Corporate", "Controlling", "Cost Centers", "CC 4100", "Personnel",
    "Salaries", "Bonus",     "2023",        "Drafts",       "Ελληνικά"};

struct TypeCode {
  int type;
  int subtype;
};

// ---- SQLite ------------------------------------------------------------------------------

using sqlite::Database;
using sqlite::Statement;

// Given to both databases below, so that a failed SQLite step ends in an exception. It must not
// return; steps without a case of their own are reported as failed writes.
[[noreturn]] void demo_failure(sqlite::Step step, int, const std::filesystem::path& file,
                               const std::string& message) {
  switch (step) {
    case sqlite::Step::open:
      throw std::runtime_error("cannot open " + file.string() + ": " + message);
    case sqlite::Step::prepare:
      throw std::runtime_error("cannot prepare a statement of the demo repository: " + message);
    case sqlite::Step::close:
      throw std::runtime_error("cannot close the demo repository: " + message);
    default:
      throw std::runtime_error("cannot write the demo repository: " + message);
  }
}

// ---- password hashes ---------------------------------------------------------------------

std::string base64(const unsigned char* bytes, std::size_t n) {
  // The encoded hash string carries its base64 without '=' padding: 16 salt bytes become 22
  // characters and 32 hash bytes 43.
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_encoded_len(n, kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, kVariant);
  // The length libsodium reports includes a terminating NUL, which must not stay inside the
  // string: for 16 bytes the buffer has 23 characters and the text 22.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// crypto_pwhash_str() draws a random salt; the same seed must give the same file, so the salt
// comes from the seed and the string is encoded here in the same form.
std::string password_hash(std::string_view password, Random& rng) {
  unsigned char salt[kSaltBytes];
  rng.fill(salt, sizeof salt);
  unsigned char hash[kHashBytes];
  // Deterministic for a given password, salt and cost. A result other than 0 means that the hash
  // was not computed, in practice because the memory could not be had.
  if (crypto_pwhash(hash, sizeof hash, password.data(), password.size(), salt, kHashOpsLimit,
                    kHashMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("cannot hash the demo password: out of memory");
  }
  // The cost figures must be the ones used above: whoever verifies the password reads them back
  // from this string. The limits here give "$argon2id$v=19$m=19456,t=2,p=1$", followed by the
  // salt, "$" and the hash.
  return "$argon2id$v=19$m=" + std::to_string(kHashMemLimit / 1024) +
         ",t=" + std::to_string(kHashOpsLimit) + ",p=1$" + base64(salt, sizeof salt) + "$" +
         base64(hash, sizeof hash);
}

// ---- the builder -------------------------------------------------------------------------

//! One open folder on the current path: where its next member goes.
struct Frame {
  Id id;
  int depth = 0;  // 0 for a kind's folder
  // The position last given to a member, 0 before the first; a new member goes one or two places
  // after it. open_folder() and add_leaf() store it back.
  std::int64_t next_position = 0;
  // Names already taken in this folder, filled by unique_name(). They last as long as the frame,
  // so fill() holds the names of just the folders on its current path.
  std::unordered_set<std::string> names;
};

//! What a builder writes. Both draw the same numbers in the same order, so the uses builder
//! meets the same objects as the tree builder without reading its file.
enum class Part {
  tree,  //!< users, projects, objects and schema entries
  uses,  //!< the dependencies only
};

// Generates the whole project tree for one Part. The rule for changing it: draws from rng_ and the
// counts in rows_ must not depend on part_, since one draw more or less in one part gives later
// objects other IDs there, and dependencies would then name objects that do not exist.
class Builder {
 public:
  Builder(Database& db, const DemoOptions& options, Part part, std::stop_token stop)
      : db_(db), options_(options), part_(part), stop_(std::move(stop)), rng_(options.seed, 0) {
    // Only the statements of its own part are prepared. The add_ methods take an empty optional as
    // the sign to draw and count but not to write. The tables must exist before a Builder is made,
    // because preparing a statement looks them up.
    if (part == Part::tree) {
      insert_user_.emplace(db, "INSERT INTO users VALUES (?1, ?2, ?3, ?4)");
      insert_project_.emplace(db, "INSERT INTO projects VALUES (?1, ?2, ?3, ?4)");
      insert_object_.emplace(db,
                             "INSERT INTO objects VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                             "?10, ?11, ?12, ?13)");
      insert_entry_.emplace(db, "INSERT INTO schema_entries VALUES (?1, ?2, ?3, ?4)");
    } else {
      insert_use_.emplace(db, "INSERT INTO dependencies VALUES (?1, ?2, ?3)");
    }
  }

  // Users come first: add_object() picks from owners_, which has to be complete by then.
  void run() {
    write_users();
    // Project positions and IDs have a stream of their own, so they do not shift when a project
    // changes in size.
    Random top(options_.seed, 1);
    std::int64_t position = 0;
    for (int p = 0; p < options_.projects; ++p) {
      // About three in ten positions skip a place, so projects may stand at 1, 3, 4: positions
      // rise but are not consecutive.
      position += top.chance(300) ? 2 : 1;
      write_project(p, position, random_id(top));
    }
  }

 private:
  // ---- users

  // The uses builder needs only how many owners there are: objects draw theirs by number.
  void write_users() {
    const bool tree = part_ == Part::tree;
    Random rng(options_.seed, 2);
    // The hash is an argument, so its salt is drawn before add_user() draws the ID. The uses
    // builder skips the costly hashing; its user IDs then differ, but they reach no row.
    add_user(rng, options_.user, "Administrator",
             tree ? password_hash(options_.password, rng) : std::string());
    // The administrator must be owners_[0]: add_object() gives that index about a third of the
    // objects.
    owners_.push_back(users_.back());
    for (const OtherUser& u : kOtherUsers) {
      // The chosen login may be one of the listed ones; skipping it keeps a login from being
      // written twice.
      if (u.login == options_.user) continue;
      std::string hash;
      if (u.can_log_in && tree) {
        // Built from the seed like everything else, so the hash is the same on each run. Only the
        // hash is stored.
        std::string password = "Welcome-" + std::string(random_id(rng).data(), 8);
        hash = password_hash(password, rng);
      }
      add_user(rng, u.login, u.full_name, hash);
      if (u.login != "guest") owners_.push_back(users_.back());
    }
  }

  void add_user(Random& rng, std::string_view login, std::string_view full_name,
                const std::string& hash) {
    // Recorded in both parts, since the caller copies users_.back() into owners_ and the number of
    // owners steers later draws.
    users_.push_back(random_id(rng));
    if (!insert_user_) return;
    // 32 characters, not the array's 33: the terminating NUL stays out of the text.
    insert_user_->bind_unowned(1, std::string_view(users_.back().data(), 32));
    insert_user_->bind_unowned(2, login);
    insert_user_->bind_unowned(3, full_name);
    insert_user_->bind_unowned(4, hash);
    insert_user_->run();
  }

  // ---- projects

  void write_project(int index, std::int64_t position, const Id& project_id) {
    // Each project starts its own stream, so its objects do not depend on how many rows the
    // projects before it took. Everything reset below is state of one project as well.
    rng_ = Random(options_.seed, 100 + static_cast<std::uint64_t>(index));
    project_id_ = project_id;
    rows_ = 0;
    schema_positions_ = {};
    leaves_.clear();
    for (auto& k : by_kind_) k.clear();
    const std::string name = index < static_cast<int>(kProjectNames.size())
                                 ? std::string(kProjectNames[index])
                                 : "Sandbox " + std::to_string(index + 1);
    // The first project aims at the size asked for and draws nothing here; the others draw a small
    // size of their own. It is a target: the fixed folders and objects are written even when it is
    // lower than their number.
    const std::int64_t target =
        index == 0 ? options_.objects
                   : kSmallProjectMin + static_cast<std::int64_t>(rng_.below(kSmallProjectSpread));
    const bool large = index == 0;

    // The project's root is itself an object: no parent, position 0, and the same type codes that
    // open_folder() gives to folders.
    Frame root{};
    root.id = add_object(nullptr, 0, {8, 2048}, name, false);

    // The second project lacks two kind folders, a gap that a real project can have.
    auto present = [&](const KindLayout& k) {
      return !(index == 1 && (k.kind == Kind::DrillMaps || k.kind == Kind::Transformations));
    };
    // The folders about to be opened, 17 or in the second project 15, are set aside beforehand so
    // that the contents can be shared out without them.
    std::int64_t kind_folders = 0;
    for (const KindLayout& k : kLayouts) kind_folders += present(k) ? 1 : 0;

    // Top folders: their order in the root differs between projects; lookups go by name.
    const std::int64_t managed_position = index % 3 == 1 ? 1 : 4;
    const std::int64_t public_position = index % 3 == 1 ? 2 : 1;
    // By index % 3 the positions of managed, public and schema folders are 4, 1, 2, then 1, 2, 3,
    // then 4, 1, 5. The folders are written in one order all the same, so a row's place in the
    // file does not tell its position.
    const std::int64_t schema_position = index % 3 == 1 ? 3 : index % 3 == 2 ? 5 : 2;

    // Depth -1 puts the folders of the kinds at 0 and the random subfolders at 1 and deeper, which
    // is what folder_name() chooses by.
    Frame managed = open_folder(root, "Managed Objects", managed_position, -1);
    write_managed_objects(managed);
    Frame pub = open_folder(root, kPublicObjects, public_position, -1);
    Frame sch = open_folder(root, kSchemaObjects, schema_position, -1);
    Frame functions = open_folder(sch, "Functions and Operators", 1, 0);
    for (std::string_view f :
         {"Basic Functions"sv, "Date and Time Functions"sv, "Financial Functions"sv}) {
      open_folder(functions, f, functions.next_position + 1, 1);
    }

    // What is left to share among the kinds. With a target of 1000, 15 rows written so far and 17
    // kind folders to come, 968 remain. A target below the fixed rows gives 0.
    const std::int64_t contents = std::max<std::int64_t>(0, target - rows_ - kind_folders);
    const std::int64_t contents_start = rows_ + kind_folders;
    std::int64_t share_so_far = 0;
    std::int64_t folders_done = 0;
    for (const KindLayout& k : kLayouts) {
      // Added before the skip, so the share of a missing kind passes to the next one: in the
      // second project Filters gets its own 100 thousandths and the 10 of DrillMaps.
      share_so_far += k.share;
      if (!present(k)) continue;
      Frame& top = k.top == kPublicObjects ? pub : sch;
      Frame folder = open_folder(top, k.folder, top.next_position + 1, 0);
      ++folders_done;
      // Each kind's budget tops the project up to its cumulative share, so overshoots of
      // fixed content early on are taken back later and the total stays on target.
      const std::int64_t wanted = contents * share_so_far / 1000;
      // contents_start already counts every kind folder, so those not opened yet are added back.
      // With 15 rows and 17 folders it is 32; after the first folder opens, 16 - 32 + 16 gives 0
      // rows of content written.
      const std::int64_t written = rows_ - contents_start + (kind_folders - folders_done);
      // The difference is negative when fixed content has overrun the share; the kind then gets 0,
      // and later kinds less until the totals meet again.
      fill_kind(folder, k, std::max<std::int64_t>(0, wanted - written), large);
    }

    // The uses builder needed the walk above only to collect the leaves and their IDs. Its
    // insert_project_ is empty, so it has to leave before the project row.
    if (part_ == Part::uses) {
      write_uses(index);
      return;
    }
    insert_project_->bind_unowned(1, std::string_view(project_id_.data(), 32));
    insert_project_->bind_unowned(2, name);
    insert_project_->bind(3, position);
    insert_project_->bind_unowned(4, std::string_view(root.id.data(), 32));
    insert_project_->run();
  }

  // Schema objects kept outside "Schema Objects": the schema lists still name them.
  void write_managed_objects(Frame& managed) {
    // Leaves here go through add_leaf() like any others: they get schema entries and join the
    // pools that dependencies are drawn from. Each loop draws its count once, in its initialiser.
    Frame attributes = open_folder(managed, "Attributes", 1, 0);
    for (std::int64_t i = 0, n = rng_.between(2, 5); i < n; ++i)
      add_leaf(attributes, layout_of(Kind::Attributes));
    Frame tables = open_folder(managed, "Tables", 2, 0);
    for (std::int64_t i = 0, n = rng_.between(1, 3); i < n; ++i)
      add_leaf(tables, layout_of(Kind::Tables));
    open_folder(managed, "Metrics", 3, 0);
  }

  // Writes the contents of one kind's folder. Only the large project gets the deep branches and
  // special reports; their rows come out of the same budget, so random filling gets what they
  // leave.
  void fill_kind(Frame& folder, const KindLayout& k, std::int64_t budget, bool large) {
    if (!large) {
      fill(folder, k, budget);
      return;
    }
    const std::int64_t before = rows_;
    std::span<const std::string_view> tricky;
    if (k.kind == Kind::Reports) {
      deep_branch(folder, k, kDeepReportBranch);
      open_folder(folder, "To Be Deleted", folder.next_position + 1, 1);
      tricky = kTrickyReportNames;
    } else if (k.kind == Kind::Metrics) {
      deep_branch(folder, k, kDeepMetricBranch);
    }
    const bool hidden_report = k.kind == Kind::Reports;
    // The rows still to come after fill() are held back from its budget. For reports that is seven
    // special names and one hidden report: a budget of 319 less 18 rows for the branch and the
    // empty folder and 8 for the tail leaves 293.
    const std::int64_t tail = static_cast<std::int64_t>(tricky.size()) + (hidden_report ? 1 : 0);
    fill(folder, k, std::max<std::int64_t>(0, budget - (rows_ - before) - tail));
    // Written after the random leaves. If one of those already took a name, unique_name() gives
    // this one " (2)".
    for (std::string_view name : tricky) add_leaf(folder, k, std::string(name));
    if (hidden_report) add_leaf(folder, k, "Revenue (old, do not use)", true);
  }

  // One folder per level, some holding only the next one, objects at a few levels.
  void deep_branch(Frame& parent, const KindLayout& k, std::span<const std::string_view> names) {
    std::vector<Frame> path;
    // `current` points into this vector. Without the reserve a push_back could move the frames and
    // leave the pointer dangling while the next folder is opened.
    path.reserve(names.size());
    Frame* current = &parent;
    for (std::size_t level = 0; level < names.size(); ++level) {
      path.push_back(
          open_folder(*current, names[level], current->next_position + 1, current->depth + 1));
      current = &path.back();
      const bool last = level + 1 == names.size();
      // Three objects on the last level, one on the fourth and eighth, none elsewhere. A branch of
      // 12 levels so has 5 objects and takes 17 rows.
      const int leaves = last ? 3 : level % 4 == 3 ? 1 : 0;
      for (int i = 0; i < leaves; ++i) add_leaf(*current, k);
    }
  }

  // Writes exactly `budget` rows below `folder`: its members and theirs.
  void fill(Frame& folder, const KindLayout& k, std::int64_t budget) {
    // Returns before any draw, so an empty budget leaves the sequence where it was. It also ends
    // the recursion.
    if (budget <= 0) return;
    // Each folder has its own limit, which makes folder sizes vary. A budget up to it stays in
    // this folder, apart from at most one subfolder; a larger one is split.
    const std::int64_t cap = rng_.between(40, kMaxLeavesPerFolder);
    std::int64_t leaves = budget;
    std::array<std::int64_t, kMaxSubfoldersPerFolder> sub{};
    std::int64_t subfolders = 0;
    bool empty = false;
    if (budget <= cap) {
      if (budget >= 12 && rng_.chance(150)) {
        subfolders = 1;
        // One subfolder with a third of the rows, its own row counted: a budget of 30 gives 10
        // below it and 19 leaves here, 19 + 1 + 10 = 30.
        sub[0] = budget / 3;
        leaves = budget - 1 - sub[0];
      }
    } else {
      // One folder in five holds subfolders only. Otherwise the budget is above 40 here, so a
      // quarter of it is at least 10 and the range is never reversed.
      leaves = rng_.chance(200) ? 0 : rng_.between(5, std::min(cap, budget / 4));
      empty = rng_.chance(120);
      // The empty folder and, below, the subfolders themselves are rows too and come off before
      // the rest is shared. A budget of 1000 with 60 leaves and no empty folder leaves 940, hence
      // 940 / 150 + 1 = 7 subfolders and 933 rows for their contents.
      std::int64_t rest = budget - leaves - (empty ? 1 : 0);
      subfolders =
          std::clamp<std::int64_t>(rest / kMaxLeavesPerFolder + 1, 2, kMaxSubfoldersPerFolder);
      rest -= subfolders;
      std::array<std::int64_t, kMaxSubfoldersPerFolder> weight{};
      std::int64_t total = 0;
      for (std::int64_t i = 0; i < subfolders; ++i) total += weight[i] = rng_.between(1, 4);
      std::int64_t given = 0;
      for (std::int64_t i = 0; i < subfolders; ++i) {
        // The last subfolder takes what the rounded-down shares left over, so the parts add up to
        // `rest` exactly.
        sub[i] = i + 1 == subfolders ? rest - given : rest * weight[i] / total;
        given += sub[i];
      }
    }
    // One call per statement: the order of evaluating arguments is unspecified, and the seed
    // must give the same file whichever compiler built the tool.
    for (std::int64_t i = 0; i < subfolders; ++i) {
      std::string name = folder_name(k, folder.depth + 1);
      // Up to three new draws for a taken name, then unique_name() numbers it. The retries depend
      // only on the names in the folder, which are the same in both parts.
      for (int retry = 0; retry < 3 && folder.names.contains(name); ++retry) {
        name = folder_name(k, folder.depth + 1);
      }
      const std::int64_t position = next_position(folder);
      Frame child = open_folder(folder, name, position, folder.depth + 1, true);
      // Depth first: a child is filled and its frame dropped before its next sibling opens, so
      // memory follows the depth of the tree and not its size.
      fill(child, k, sub[i]);
    }
    if (empty) {
      const std::string_view name = rng_.pick(kEmptyFolders);
      const std::int64_t position = next_position(folder);
      open_folder(folder, name, position, folder.depth + 1, true);
    }
    for (std::int64_t i = 0; i < leaves; ++i) add_leaf(folder, k);
  }

  // Works out the position without storing it. One in ten leaves a gap, so readers cannot take
  // positions for a running count.
  std::int64_t next_position(const Frame& f) {
    return f.next_position + (rng_.chance(100) ? 2 : 1);
  }

  // Creates the folder's row at once and returns the frame for its members. The parent's frame
  // must stay alive for the call: its names and last position are updated.
  Frame open_folder(Frame& parent, std::string_view base, std::int64_t position, int depth,
                    bool may_hide = false) {
    Frame f{};
    f.depth = depth;
    // Fixed folders leave may_hide false and so draw nothing; random ones are hidden one time in a
    // hundred.
    const bool hidden = may_hide && rng_.chance(10);
    f.id = add_object(&parent.id, position, {8, 2048}, unique_name(parent, base, " "), hidden);
    parent.next_position = position;
    return f;
  }

  // Without a name it draws one. The type is drawn before the name and the name before the
  // position; that order is part of the sequence a seed stands for.
  void add_leaf(Frame& parent, const KindLayout& k, std::string name = {}, bool hidden = false) {
    const TypeCode code = type_of(k.kind);
    if (name.empty()) {
      name = leaf_name(k.kind);
      for (int retry = 0; retry < 3 && parent.names.contains(name); ++retry)
        name = leaf_name(k.kind);
    }
    // Tables are numbered in the style of their names, "LU_ITEM_2"; the others become "Revenue
    // (2)".
    name = unique_name(parent, name, k.kind == Kind::Tables ? "_" : " (");
    const std::int64_t position = next_position(parent);
    parent.next_position = position;
    // A leaf asked to be hidden skips the draw; the others are hidden three times in a hundred.
    const Id id = add_object(&parent.id, position, code, name, hidden || rng_.chance(30));
    if (k.list) add_schema_entry(*k.list, id);
    // The tree builder does not need the leaves afterwards, so it does not keep them. The index is
    // taken before the push and is the slot that the ID goes into.
    if (part_ == Part::uses) {
      by_kind_[static_cast<std::size_t>(k.kind)].push_back(
          static_cast<std::uint32_t>(leaves_.size()));
      leaves_.push_back(id);
    }
  }

  // ---- dependencies

  // What each leaf uses directly, after the format's typical uses: some objects are used by
  // many, some by none; a few uses name an object that is gone, a few metrics use each other.
  // From a stream of its own: the objects are those of a file without dependencies.
  void write_uses(int index) {
    // Separate from rng_, so what is drawn here does not move the objects of this project or of
    // the next.
    Random rng(options_.seed, 300 + static_cast<std::uint64_t>(index));
    // User and component as indices into leaves_. They stay valid when leaves_ grows, where
    // pointers would not.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> uses;
    auto use = [&](std::uint32_t user, Kind kind, std::int64_t lo, std::int64_t hi) {
      const std::vector<std::uint32_t>& pool = by_kind_[static_cast<std::size_t>(kind)];
      // With no candidate there is neither a use nor a draw, for example in a project whose kind
      // folder is missing.
      if (pool.empty()) return;
      for (std::int64_t n = rng.between(lo, hi); n > 0; --n) {
        if (rng.chance(2)) {  // a component deleted since
          // The new ID goes into leaves_ so that it can be sorted and written like the rest, but
          // into no pool of by_kind_: no object row has it and no later draw picks it.
          leaves_.push_back(random_id(rng));
          uses.emplace_back(user, static_cast<std::uint32_t>(leaves_.size() - 1));
          continue;
        }
        // Squared: the first objects of a kind are the popular ones, its last ones mostly unused.
        const double u = static_cast<double>(rng.below(1u << 20)) / (1u << 20);
        // In a pool of 100, u = 0.5 gives index 25 and u = 0.9 gives 81, so half of the picks fall
        // on the first quarter. The limit in the next line keeps the index inside the pool.
        const auto at = static_cast<std::size_t>(u * u * static_cast<double>(pool.size()));
        const std::uint32_t component = pool[std::min(at, pool.size() - 1)];
        // An object that drew itself gets no use; there is no second draw, so it may end up with
        // fewer than `lo`.
        if (component != user) uses.emplace_back(user, component);
      }
    };
    // Safe to append to leaves_ while this runs: the loop goes over by_kind_, which nothing
    // changes at this stage.
    auto each = [&](Kind kind, auto&& f) {
      for (std::uint32_t user : by_kind_[static_cast<std::size_t>(kind)]) f(user);
    };
    // About one use an object: a larger graph would cost make-demo more than its objects do.
    each(Kind::Reports, [&](std::uint32_t r) {
      if (rng.chance(400)) use(r, Kind::Templates, 1, 1);
      use(r, Kind::Metrics, 1, 1);
      if (rng.chance(100)) use(r, Kind::Filters, 1, 1);
      if (rng.chance(50)) use(r, Kind::Prompts, 1, 1);
    });
    // The order of these calls fixes the draws. AutoStyles, Searches and Tables use nothing;
    // tables are used by others, while auto styles and searches take no part in any dependency.
    each(Kind::Documents, [&](std::uint32_t d) { use(d, Kind::Reports, 1, 1); });
    each(Kind::Templates, [&](std::uint32_t t) {
      use(t, Kind::Attributes, 1, 1);
      use(t, Kind::Metrics, 0, 1);
    });
    each(Kind::Metrics, [&](std::uint32_t m) {
      if (rng.chance(600)) use(m, Kind::Facts, 1, 1);
      if (rng.chance(100)) use(m, Kind::Attributes, 1, 1);
      if (rng.chance(100)) use(m, Kind::Metrics, 1, 1);
      if (rng.chance(3)) {  // defined through each other
        const auto& metrics = by_kind_[static_cast<std::size_t>(Kind::Metrics)];
        const std::uint32_t other = metrics[rng.below(metrics.size())];
        if (other != m) {
          // Both directions are added, so the graph has cycles on purpose and whoever follows
          // dependencies has to expect them.
          uses.emplace_back(m, other);
          uses.emplace_back(other, m);
        }
      }
    });
    each(Kind::Filters, [&](std::uint32_t f) {
      use(f, Kind::Attributes, 1, 1);
      if (rng.chance(200)) use(f, Kind::Metrics, 1, 1);
    });
    each(Kind::Prompts, [&](std::uint32_t p) { use(p, rng.chance(600) ? Kind::Attributes : Kind::Metrics, 1, 1); });
    each(Kind::CustomGroups, [&](std::uint32_t c) {
      use(c, Kind::Filters, 1, 2);
      use(c, Kind::Attributes, 1, 1);
    });
    each(Kind::Consolidations, [&](std::uint32_t c) { use(c, Kind::Attributes, 1, 1); });
    each(Kind::DrillMaps, [&](std::uint32_t d) {
      use(d, Kind::Attributes, 1, 2);
      if (rng.chance(400)) use(d, Kind::Templates, 1, 1);
    });
    each(Kind::Hierarchies, [&](std::uint32_t h) { use(h, Kind::Attributes, 2, 4); });
    each(Kind::Attributes, [&](std::uint32_t a) { use(a, Kind::Tables, 1, 2); });
    each(Kind::Facts, [&](std::uint32_t f) { use(f, Kind::Tables, 1, 2); });
    each(Kind::PartitionMappings, [&](std::uint32_t p) { use(p, Kind::Tables, 1, 2); });
    each(Kind::Transformations, [&](std::uint32_t t) {
      use(t, Kind::Attributes, 1, 1);
      use(t, Kind::Tables, 1, 1);
    });
    // In the table's key order: each row then goes at the end of its index. The IDs' texts
    // sort as their numbers do (uppercase hex digits), and numbers sort without a lookup.
    struct Use {
      // Four words in the order of the two ID texts, compared from the first on: all the uses of
      // one object come together, sorted by component.
      std::array<std::uint64_t, 4> key;  // the user's ID, then the component's
      std::uint32_t user, component;
    };
    // Turns 16 hex digits back into a number, digits 0 to 15 for half 0 and 16 to 31 for half 1.
    // It accepts uppercase digits only, as random_id() writes them.
    auto number = [this](std::uint32_t i, std::size_t half) {
      std::uint64_t v = 0;
      for (std::size_t d = 0; d < 16; ++d) {
        const char c = leaves_[i][half * 16 + d];
        v = (v << 4) | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
      }
      return v;
    };
    std::vector<Use> rows;
    rows.reserve(uses.size());
    for (const auto& [user, component] : uses)
      rows.push_back({{number(user, 0), number(user, 1), number(component, 0), number(component, 1)}, user, component});
    uses = {};
    std::sort(rows.begin(), rows.end(), [](const Use& a, const Use& b) { return a.key < b.key; });
    // The same pair can be drawn twice, as when a hierarchy picks a popular attribute again; it
    // becomes one row. Duplicates are neighbours only after the sort.
    rows.erase(std::unique(rows.begin(), rows.end(), [](const Use& a, const Use& b) { return a.key == b.key; }),
               rows.end());
    for (const Use& u : rows) {
      // Checked on each row so that a failure of the tree does not have to wait for the rest of a
      // large project.
      if (stop_.stop_requested()) throw std::runtime_error("stopped");
      insert_use_->bind_unowned(1, std::string_view(project_id_.data(), 32));
      insert_use_->bind_unowned(2, std::string_view(leaves_[u.user].data(), 32));
      insert_use_->bind_unowned(3, std::string_view(leaves_[u.component].data(), 32));
      insert_use_->run();
    }
  }

  // A name not yet used in the folder: a second "Revenue" becomes "Revenue (2)".
  static std::string unique_name(Frame& parent, std::string_view base, std::string_view separator) {
    std::string name(base);
    // insert() both tests the name and takes it, so the name returned is already reserved. Numbers
    // start at 2 and are put on `base`, not on the last attempt, so no "(2) (3)" can arise.
    for (int n = 2; !parent.names.insert(name).second; ++n) {
      name = std::string(base) + std::string(separator) + std::to_string(n) +
             (separator == " (" ? ")" : "");
    }
    return name;
  }

  void add_schema_entry(SchemaList list, const Id& object_id) {
    const auto i = static_cast<std::size_t>(list);
    // Drawn before the check for a statement, so the uses builder moves rng_ on as well. Positions
    // count per schema list and leave a gap one time in twenty.
    schema_positions_[i] += rng_.chance(50) ? 2 : 1;
    if (!insert_entry_) return;
    insert_entry_->bind_unowned(1, std::string_view(project_id_.data(), 32));
    insert_entry_->bind_unowned(2, schema_list_info(list).name);
    insert_entry_->bind(3, schema_positions_[i]);
    insert_entry_->bind_unowned(4, std::string_view(object_id.data(), 32));
    insert_entry_->run();
  }

  // Makes the draws of one object and, in the tree part, writes its row. IDs, dates, description
  // and owner are drawn above the check for a statement; a new draw belongs there too, or the two
  // builders would drift apart.
  Id add_object(const Id* parent, std::int64_t position, TypeCode code, std::string_view name,
                bool hidden) {
    if (stop_.stop_requested()) throw std::runtime_error("stopped");
    const Id id = random_id(rng_);
    const Id version = random_id(rng_);
    Seconds created = 0, modified = 0;
    dates(created, modified);
    description(name);
    // About a third belongs to the administrator, the rest spread over the others, a few to no one.
    const std::uint64_t roll = rng_.below(1000);
    const Id* owner = nullptr;
    // Rolls 0 to 9 leave the object without an owner, 10 to 349 pick the administrator, the rest
    // one of owners_[1] onwards. The size check avoids below(0) when there are no others and would
    // otherwise give an index past the end.
    if (roll >= 10)
      owner = &owners_[roll < 350 || owners_.size() == 1 ? 0 : 1 + rng_.below(owners_.size() - 1)];
    // Counted before the early return, since the budgets in write_project() and fill_kind() are
    // worked out from it in both parts.
    ++rows_;
    if (!insert_object_) return id;

    const DateText created_text = date_text(created);
    const DateText modified_text = date_text(modified);
    Statement& s = *insert_object_;
    s.bind_unowned(1, std::string_view(project_id_.data(), 32));
    s.bind_unowned(2, std::string_view(id.data(), 32));
    if (parent) {
      s.bind_unowned(3, std::string_view(parent->data(), 32));
    } else {
      // The statement is reused for each object, so a missing parent or owner is bound as null
      // explicitly.
      s.bind_null(3);
    }
    s.bind(4, position);
    s.bind(5, code.type);
    s.bind(6, code.subtype);
    s.bind_unowned(7, name);
    s.bind_unowned(8, std::string_view(version.data(), 32));
    if (owner) {
      s.bind_unowned(9, std::string_view(owner->data(), 32));
    } else {
      s.bind_null(9);
    }
    s.bind_unowned(10, std::string_view(created_text.data(), 20));
    s.bind_unowned(11, std::string_view(modified_text.data(), 20));
    s.bind_unowned(12, description_);
    s.bind(13, hidden ? 1 : 0);
    s.run();
    return id;
  }

  // Keeps kFirstDate <= created <= modified <= kLastDate. Both limits are set on day boundaries,
  // so moving a time within its day cannot leave the range.
  void dates(Seconds& created, Seconds& modified) {
    if (rng_.chance(50)) {
      created = kMigrationDay + static_cast<Seconds>(rng_.below(kDay));
    } else {
      created = kFirstDate + static_cast<Seconds>(
                                 rng_.below(static_cast<std::uint64_t>(kLastDate - kFirstDate)));
    }
    if (rng_.chance(40)) created -= created % kDay;  // saved exactly at midnight
    const std::uint64_t kind = rng_.below(100);
    // One object in five was never changed, 15 in 100 changed on the day they were created, and
    // the others within the three years after, cut off at kLastDate.
    if (kind < 20) {
      modified = created;
    } else if (kind < 35) {
      // The last second of the creation day. Created at 10:00:00, an object can be modified up to
      // 50399 seconds later, at 23:59:59.
      const Seconds day_end = created - created % kDay + kDay - 1;
      modified = created + static_cast<Seconds>(
                               rng_.below(static_cast<std::uint64_t>(day_end - created) + 1));
    } else {
      const Seconds span = std::min(kThreeYears, kLastDate - created);
      modified = created + static_cast<Seconds>(rng_.below(static_cast<std::uint64_t>(span) + 1));
      // Moved back to midnight only when that is not before the creation. The draw stands first,
      // so it is made in either case.
      if (rng_.chance(50) && modified - modified % kDay >= created) modified -= modified % kDay;
    }
  }

  // Leaves the text in description_, which is reused from object to object: 45 in 100 stay empty,
  // 40 get a composed sentence, 12 a fixed text and 3 "Copy of" with the object's name.
  void description(std::string_view name) {
    description_.clear();
    const std::uint64_t roll = rng_.below(100);
    if (roll < 45) return;
    if (roll < 85) {
      description_ += "Shows ";
      description_ += rng_.pick(kMeasures);
      description_ += " by ";
      description_ += rng_.pick(kDimensions);
      description_ += " for the ";
      description_ += rng_.pick(kDepartments);
      description_ += " team.";
    } else if (roll < 97) {
      description_ = rng_.pick(kDescriptions);
    } else {
      description_ = "Copy of ";
      description_ += name;
    }
  }

  // ---- names and types

  std::string folder_name(const KindLayout& k, int depth) {
    // Names follow the depth: departments mostly on the first level, regions and years on the
    // second, quarters and months below. Below the schema folder one list serves every depth.
    if (rng_.chance(30)) return std::string(rng_.pick(kNonAscii));
    if (k.top == kSchemaObjects) return std::string(rng_.pick(kSchemaFolders));
    // One roll decides the group, and only the chosen list is drawn from, so the number of draws
    // is the same on each path from here.
    const std::uint64_t roll = rng_.below(100);
    if (depth <= 1)
      return std::string(roll < 70 ? rng_.pick(kDepartments) : rng_.pick(kMiscFolders));
    if (depth == 2) {
      if (roll < 40) return std::string(rng_.pick(kRegions));
      if (roll < 70) return std::string(rng_.pick(kYears));
      return std::string(rng_.pick(kMiscFolders));
    }
    if (roll < 30) return std::string(rng_.pick(kQuarters));
    if (roll < 60) return std::string(rng_.pick(kMonths));
    if (roll < 80) return std::string(rng_.pick(kYears));
    return std::string(rng_.pick(kMiscFolders));
  }

  // Builds a random name by kind; add_leaf() takes care of repeats. Tables skip the non-ASCII draw
  // altogether because the kind is tested first.
  std::string leaf_name(Kind kind) {
    if (kind != Kind::Tables && rng_.chance(10)) return std::string(rng_.pick(kNonAscii));
    // Parts are added one at a time (comma operators, not a function's arguments): the seed
    // must give the same names whichever compiler evaluated them.
    std::string n;
    auto add = [&](std::string_view part) { n += part; };
    // A multiple of 5 from 5 to 50, as in "Top 25 Customers by Revenue".
    auto top_n = [&] { return std::to_string(5 * rng_.between(1, 10)); };
    // Drawn for every kind, also for those with a single pattern, such as drill maps, that do not
    // look at it.
    const std::uint64_t roll = rng_.below(100);
    switch (kind) {
      case Kind::Reports:
        if (roll < 35) {
          add(rng_.pick(kMeasures)), add(" by "), add(rng_.pick(kDimensions));
        } else if (roll < 55) {
          add(rng_.pick(kPeriods)), add(" "), add(rng_.pick(kMeasures)), add(" Report");
        } else if (roll < 70) {
          add("Top "), add(top_n()), add(" "), add(rng_.pick(kPlurals)), add(" by "),
              add(rng_.pick(kMeasures));
        } else if (roll < 80) {
          add(rng_.pick(kMeasures)), add(" vs. "), add(rng_.pick(kMeasures));
        } else if (roll < 90) {
          add(rng_.pick(kDimensions)), add(" "), add(rng_.pick(kMeasures)), add(" Trend");
        } else {
          add(rng_.pick(kRegions)), add(" "), add(rng_.pick(kMeasures)), add(" Summary");
        }
        break;
      case Kind::Documents:
        if (roll < 40) {
          add(rng_.pick(kDepartments)), add(" Dashboard");
        } else if (roll < 70) {
          add(rng_.pick(kPeriods)), add(" "), add(rng_.pick(kDepartments)), add(" Scorecard");
        } else {
          add(rng_.pick(kRegions)), add(" Overview");
        }
        break;
      case Kind::Templates:
        if (roll < 50) {
          add(rng_.pick(kDimensions)), add(" by "), add(rng_.pick(kPeriods));
        } else {
          add(rng_.pick(kDepartments)), add(" Template");
        }
        break;
      case Kind::Metrics:
        add(rng_.pick(kMeasures));
        // The comma makes both calls one statement, so both depend on the condition: 30 in 100
        // metrics carry the bare measure, the rest a suffix.
        if (roll >= 30) add(" "), add(rng_.pick(kMetricSuffixes));
        break;
      case Kind::Filters:
        if (roll < 30) {
          add(rng_.pick(kDimensions)), add(" = "), add(rng_.pick(kRegions));
        } else if (roll < 50) {
          add("Last "), add(std::to_string(rng_.between(2, 24))), add(" Months");
        } else if (roll < 70) {
          add(rng_.pick(kRegions)), add(" Only");
        } else if (roll < 85) {
          add("Top "), add(top_n()), add(" "), add(rng_.pick(kPlurals));
        } else {
          add(rng_.pick(kMeasures)), add(" > "), add(std::to_string(rng_.between(1, 500))),
              add("K");
        }
        break;
      case Kind::Prompts:
        if (roll < 40) {
          add("Choose "), add(rng_.pick(kDimensions));
        } else if (roll < 70) {
          add("Select "), add(rng_.pick(kPeriods)), add(" Period");
        } else {
          add("Enter "), add(rng_.pick(kMeasures)), add(" Threshold");
        }
        break;
      case Kind::CustomGroups:
        // The same roll decides both halves, so a dimension goes with "Bands" and a measure with
        // "Tiers".
        add(roll < 50 ? rng_.pick(kDimensions) : rng_.pick(kMeasures));
        add(roll < 50 ? " Bands" : " Tiers");
        break;
      case Kind::Consolidations:
        if (roll < 50) {
          add(rng_.pick(kPeriods)), add(" Comparison");
        } else {
          add(rng_.pick(kDimensions)), add(" Groups");
        }
        break;
      case Kind::DrillMaps:
        add(rng_.pick(kDimensions)), add(" Drill Map");
        break;
      case Kind::AutoStyles:
        add(rng_.pick(kAutoStyles));
        break;
      case Kind::Searches:
        if (roll < 50) {
          add("Find "), add(rng_.pick(kPlurals));
        } else {
          add("Objects modified in "), add(rng_.pick(kYears));
        }
        break;
      case Kind::Hierarchies:
        add(rng_.pick(kHierarchies));
        if (roll < 50) add(" Hierarchy");
        break;
      case Kind::PartitionMappings:
        add(rng_.pick(kMeasures)), add(" Partition "), add(rng_.pick(kYears));
        break;
      case Kind::Transformations:
        add(rng_.pick(kTransformations));
        break;
      case Kind::Tables:
        if (roll < 40) {
          add("LU_"), add(rng_.pick(kTableDimensions));
        } else if (roll < 60) {
          add("REL_"), add(rng_.pick(kTableDimensions)), add("_"), add(rng_.pick(kTableDimensions));
        } else if (roll < 80) {
          add(rng_.pick(kTableDimensions)), add("_"), add(rng_.pick(kTableFacts));
        } else {
          add("AGG_"), add(rng_.pick(kTableFacts)), add("_"), add(rng_.pick(kYears));
        }
        break;
      case Kind::Attributes:
        add(rng_.pick(kDimensions));
        if (roll >= 40) add(" "), add(rng_.pick(kAttributeSuffixes));
        break;
      case Kind::Facts:
        add(rng_.pick(kMeasures));
        // Rolls of 60 to 79 give " Amount" and of 80 to 99 " Qty"; below 60 the name stays bare.
        if (roll >= 60) add(roll < 80 ? " Amount" : " Qty");
        break;
    }
    return n;
  }

  // Draws for reports, prompts and hierarchies and is fixed for the other kinds. The kind of the
  // layout, not the code returned, decides the folder, the share and the pool of dependencies.
  TypeCode type_of(Kind kind) {
    switch (kind) {
      case Kind::Reports: {
        const std::uint64_t roll = rng_.below(100);
        if (roll < 3) return {55, 14081};  // a document kept among the reports
        // After the 3 in 100 above, 57 in 100 reports get 768, 15 get 769 and 25 get 774.
        return {3, roll < 60 ? 768 : roll < 75 ? 769 : 774};
      }
      case Kind::Documents:
        return {55, 14081};
      case Kind::Templates:
        return {2, 512};
      case Kind::Metrics:
        return {4, 1024};
      case Kind::Filters:
        return {1, 256};
      case Kind::Prompts: {
        static constexpr int kSubtypes[] = {2563, 2565, 2566, 2567, 2568};
        return {10, kSubtypes[rng_.below(std::size(kSubtypes))]};
      }
      case Kind::CustomGroups:
        return {1, 257};
      case Kind::Consolidations:
        return {47, 12032};
      case Kind::DrillMaps:
        return {56, 14336};
      case Kind::AutoStyles:
        return {6, 1536};
      case Kind::Searches:
        return {39, 9984};
      case Kind::Hierarchies:
        return {14, rng_.chance(100) ? 3584 : 3585};
      case Kind::PartitionMappings:
        return {15, 3841};
      case Kind::Transformations:
        return {43, 11009};
      case Kind::Tables:
        return {15, 3840};
      case Kind::Attributes:
        return {12, 3072};
      case Kind::Facts:
        return {13, 3328};
    }
    // The cases above return for each enumerator; this is for a value outside the enumeration.
    return {0, 0};
  }

  Database& db_;
  // A reference, so the options must outlive the builder; on the helper thread they do, as that
  // thread is joined before build_demo_repository() returns.
  const DemoOptions& options_;
  const Part part_;
  const std::stop_token stop_;  // the uses builder ends early when the tree fails
  // Which of these five hold a statement depends on part_: the first four for the tree, the last
  // for the uses.
  std::optional<Statement> insert_user_;
  std::optional<Statement> insert_project_;
  std::optional<Statement> insert_object_;
  std::optional<Statement> insert_entry_;
  std::optional<Statement> insert_use_;
  Random rng_;
  std::vector<Id> users_;
  // The administrator first, then the users who may own objects. Complete before the first project
  // and unchanged after, so add_object() can keep a pointer into it.
  std::vector<Id> owners_;
  Id project_id_{};
  // Rows of the current project so far, folders and root included.
  std::int64_t rows_ = 0;
  // The last position given in each schema list of the current project.
  std::array<std::int64_t, kSchemaLists.size()> schema_positions_{};
  std::string description_;
  std::vector<Id> leaves_;                                  // the project's leaves, in order
  std::array<std::vector<std::uint32_t>, kLayouts.size()> by_kind_{};  // their indices by Kind
};

// A fresh file that is discarded on any failure needs no journal and no syncing. The indexes
// are built after the rows: their sorts go on helper threads.
constexpr const char* kBuildPragmas =
    "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA threads=4;";
// Each helper thread sorts runs as large as the cache: a small one while they sort.
constexpr const char* kSortCache = "PRAGMA cache_size=-16384;";
// The objects' key index takes its rows in random order: a cache that holds much of it saves
// reading back and writing again the pages it has just written.
constexpr const char* kTreeRowsCache = "PRAGMA cache_size=-65536;";

// The dependencies of every project, in a file of that table and its index alone.
void write_uses_file(const std::filesystem::path& file, const DemoOptions& options,
                     std::stop_token stop) {
  // A connection of its own, used by this thread alone, so the two builders never wait for each
  // other's locks.
  Database db(file, Database::Access::write, demo_failure);
  db.exec(kBuildPragmas);
  db.exec(kSortCache);  // its rows come in key order and need few pages
  db.exec("BEGIN");
  db.exec(kDependenciesTableSql);
  {
    // The braces end the builder, and with it its prepared statement, before the index is built
    // and the database closed.
    Builder builder(db, options, Part::uses, std::move(stop));
    builder.run();
  }
  db.exec(kDependenciesIndexSql);
  db.exec("COMMIT");
  // Closed explicitly, so that a failure is reported here and the file is complete when the other
  // connection attaches it.
  db.close();
}

}  // namespace

// Either puts a finished repository at options.out or throws; until the last line nothing touches
// that path.
void build_demo_repository(const DemoOptions& options) {
  if (options.objects < 0) throw std::runtime_error("the number of objects must not be negative");
  if (options.projects < 0) throw std::runtime_error("the number of projects must not be negative");
  // Needed before the first hash. libsodium returns 1 when it was initialised already, so only a
  // negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("cannot initialise libsodium");
  // Said before any work: the rename at the end would only say "Not a directory".
  std::error_code ec;
  // The error_code form does not throw for a path that does not exist yet, which is the normal
  // case. A path ending in a separator has no file name and is refused too.
  if (std::filesystem::is_directory(options.out, ec) || !options.out.has_filename())
    throw std::runtime_error(options.out.string() + " names a folder, not a file");

  // Hidden names, not unnamed files: SQLite follows /proc/self/fd/N to a name that is gone.
  AtomicFile file(options.out.parent_path(), AtomicFile::Naming::hidden_name);
  // The dependencies are built beside the tree on a thread of their own, then copied in whole;
  // this file is never put into place.
  AtomicFile uses_file(options.out.parent_path(), AtomicFile::Naming::hidden_name);
  // Written by the helper thread and read only after join(), so it needs no lock.
  std::exception_ptr uses_failure;
  // Declared after the files: on any way out it is stopped and joined before they go.
  std::jthread uses([&](std::stop_token stop) {
    // An exception leaving a thread's function would end the process; it is carried over and
    // thrown again on the calling thread.
    try {
      write_uses_file(uses_file.path(), options, std::move(stop));
    } catch (...) {
      uses_failure = std::current_exception();
    }
  });
  {
    Database db(file.path(), Database::Access::write, demo_failure);
    // Outside the transaction, because SQLite does not change the journal mode or the synchronous
    // setting within one.
    db.exec(kBuildPragmas);
    db.exec(repository_identification_sql());
    db.exec("BEGIN");
    db.exec(repository_tables_sql());
    db.exec(kTreeRowsCache);
    {
      // The empty stop token never asks to stop: the tree runs to its end or fails, and a failure
      // stops the helper thread through the destructor of `uses`.
      Builder builder(db, options, Part::tree, {});
      builder.run();
    }
    // The large cache served the inserts; the index sorts on helper threads would each take as
    // much, so it is cut down first.
    db.exec(kSortCache);
    db.exec(kRepositoryIndexSql);
    db.exec("COMMIT");

    // join() must come before the look at uses_failure and before the attach: only then has the
    // other thread finished writing both.
    uses.join();
    if (uses_failure) std::rethrow_exception(uses_failure);
    // The same table and index on both sides: SQLite copies the pages' records in key order
    // instead of inserting row by row.
    sqlite::Statement(db, "ATTACH ?1 AS uses").bind(1, uses_file.path().string()).run();
    db.exec("BEGIN");
    db.exec(kDependenciesTableSql);
    db.exec(kDependenciesIndexSql);
    // Selecting every column works because both tables come from the same SQL. The detach follows
    // the commit, when the transaction no longer involves the attached file.
    db.exec("INSERT INTO main.dependencies SELECT * FROM uses.dependencies; COMMIT; DETACH uses;");
    // The connection must be closed before the file is moved to its final name.
    db.close();
  }
  // Reached only when both parts succeeded, so a failed run leaves an existing file at options.out
  // as it was.
  file.commit(options.out);
}

}  // namespace vorpane
