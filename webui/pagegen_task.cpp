// What the pages derive from a task: the codes of its enumerated fields,
// its icons and row colour, its state class, display texts and dates.
#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/taskcodes.h"
#include "document/tasklists.h"
#include "document/taskenums.h"
#include "foundation/dataset.h"
#include "foundation/enums.h"
#include "foundation/text.h"
#include "webui/pagegen.h"

namespace pv {

// ---- Codes -------------------------------------------------------------------------

std::string TPage::EnumCode(const TDataSet& table, std::string_view field, const TEnum* en,
                                     const std::string& def) {
  // Gives `def` when the field is missing or null, or when the view has no enumeration. Otherwise
  // the stored integer goes through NameOf with "" as its second argument, not `def`, so a present
  // value never turns into the view's default code.
  const TField* f = table.FindField(field);
  if (!f || f->IsNull() || !en) return def;
  return en->NameOf(f->AsInteger(), "");
}

// The four code getters differ only in field name, enumeration and default. A task whose field is
// missing or null reads as the view's default code.
std::string TPage::CategoryCode(const TDataSet& table) const {
  return EnumCode(table, "Category", View.Categories, View.DefaultCategory);
}
std::string TPage::StatusCode(const TDataSet& table) const {
  return EnumCode(table, "Status", View.Statuses, View.DefaultStatus);
}
std::string TPage::ActivityCode(const TDataSet& table) const {
  return EnumCode(table, "Activity", View.Activities, View.DefaultActivity);
}
std::string TPage::PriorityCode(const TDataSet& table) const {
  return EnumCode(table, "Priority", View.Priorities, View.DefaultPriority);
}

int TPage::StateClass(const std::string& activityCode) {
  return ActivityState(activityCode);
}

int TPage::StateClass(const TDataSet& table) const {
  // Like the document's own task state: an empty activity is open,
  // whatever the default activity is.
  return StateClass(EnumCode(table, "Activity", View.Activities, ""));
}

// ---- Icons ---------------------------------------------------------------------------

namespace {

// Pairs a code with an icon name or suffix. IconOf searches these tables from the top.
struct TCodeIcon {
  const char* code;
  const char* icon;
};

// Returns the icon of the first entry whose code SameText matches, or "" when no entry matches, so
// an unknown code gets no icon name.
template <size_t N>
std::string IconOf(const std::string& code, const std::array<TCodeIcon, N>& table) {
  for (const TCodeIcon& entry : table)
    if (SameText(code, entry.code)) return entry.icon;
  return {};
}

// What a closed or completed task's icon says about its resolution.
constexpr std::array<TCodeIcon, 17> kClosedSuffixes = {{{"bugFixed", ".done"},
                                                        {"taskFixed", ".done"},
                                                        {"featureImplemented", ".done"},
                                                        {"questionResponded", ".done"},
                                                        {"bugNoReproduce", ".moredata"},
                                                        {"questionWaitingForInfo", ".moredata"},
                                                        {"bugDuplicate", ".duplicate"},
                                                        {"bugNotBug", ".duplicate"},
                                                        {"taskDuplicate", ".duplicate"},
                                                        {"taskAlreadyImplemented", ".duplicate"},
                                                        {"featureAlreadyImplemented", ".duplicate"},
                                                        {"featureDuplicate", ".duplicate"},
                                                        {"bugWontFix", ".canceled"},
                                                        {"taskWontFix", ".canceled"},
                                                        {"featureWontImplement", ".canceled"},
                                                        {"questionWontRespond", ".canceled"},
                                                        {"questionSPAM", ".canceled"}}};

// The icon names here are also the keys of kPriorityMixes, so PriorityColor looks up a colour by
// icon name, not by priority code.
constexpr std::array<TCodeIcon, 7> kPriorityIcons = {{{"lowFix", "scheduled.now.1"},
                                                      {"mediumFix", "scheduled.now.2"},
                                                      {"highFix", "scheduled.now.3"},
                                                      {"lowWhenIdle", "scheduled.whenidle.1"},
                                                      {"mediumWhenIdle", "scheduled.whenidle.2"},
                                                      {"highWhenIdle", "scheduled.whenidle.3"},
                                                      {"dontFix", "scheduled.never"}}};

// Complete and closed activities are absent on purpose, since ActivityIcon settles those by status
// before it looks here.
constexpr std::array<TCodeIcon, 5> kActivityIcons = {{{"notStarted", "waiting"},
                                                      {"scheduledDevelopment", "scheduled.development"},
                                                      {"scheduledTesting", "scheduled.testing"},
                                                      {"developing", "inprogress.development"},
                                                      {"testing", "inprogress.testing"}}};

// Every icon the rules above give a list row, each once: the categories,
// the priorities, the open activities and the finished ones.
const std::vector<std::string>& RowIconNames() {
  // Built once, on the first call. Categories come first, then priority icons, activity icons and
  // the "closed" names. `add` drops repeats: ".done" appears four times in kClosedSuffixes but
  // "closed.done" is added once.
  static const std::vector<std::string> names = [] {
    // Category codes double as icon names, as CategoryIcon returns the code itself.
    std::vector<std::string> all(kNewTaskCategories.begin(), kNewTaskCategories.end());
    auto add = [&all](const std::string& name) {
      if (std::find(all.begin(), all.end(), name) == all.end()) all.push_back(name);
    };
    for (const TCodeIcon& entry : kPriorityIcons) add(entry.icon);
    for (const TCodeIcon& entry : kActivityIcons) add(entry.icon);
    for (const TCodeIcon& entry : kClosedSuffixes) add(std::string("closed") + entry.icon);
    return all;
  }();
  return names;
}

// The class of an icon's element: "i-" and the name with "-" for ".".
std::string IconClass(const std::string& icon) {
  // For example "scheduled.now.1" becomes "i-scheduled-now-1".
  std::string name = "i-" + icon;
  std::replace(name.begin(), name.end(), '.', '-');
  return name;
}

}  // namespace

// The icon is the code itself; an empty code falls back to the view's default category.
std::string TPage::CategoryIcon(const std::string& categoryCode) const {
  return categoryCode.empty() ? View.DefaultCategory : categoryCode;
}

std::string TPage::PriorityIcon(const std::string& priorityCode) const {
  // An empty code takes the view's default priority; a code missing from kPriorityIcons yields "".
  const std::string code = priorityCode.empty() ? View.DefaultPriority : priorityCode;
  return IconOf(code, kPriorityIcons);
}

// Complete and closed tasks take their icon from the status. For example, activity closed with
// status "bugDuplicate" gives "closed.duplicate", and a status missing from kClosedSuffixes leaves
// just "closed".
std::string TPage::ActivityIcon(const std::string& activityCode, const std::string& statusCode) const {
  const std::string activity = activityCode.empty() ? View.DefaultActivity : activityCode;
  if (SameText(activity, kActivityComplete) || SameText(activity, kActivityClosed)) {
    const std::string status = statusCode.empty() ? View.DefaultStatus : statusCode;
    // A postponed bug is finished for now but waits to be taken up again.
    if (SameText(status, "bugPostponed")) return "waiting";
    return "closed" + IconOf(status, kClosedSuffixes);
  }
  return IconOf(activity, kActivityIcons);
}

// A name from RowIconNames becomes an <i> element, which gets its picture only from the background
// rule in RowIconStyles. Any other name is written as an <img> of the same size, its name
// attribute-escaped.
std::string TPage::RowIcon(const std::string& icon) {
  const std::vector<std::string>& known = RowIconNames();
  if (std::find(known.begin(), known.end(), icon) != known.end()) return "<i class=" + IconClass(icon) + "></i>";
  return "<img src=\"/images/" + AttrEscape(icon) + ".gif\" border=0 width=16 height=16 hspace=2>";
}

const std::string& TPage::RowIconStyles() {
  // Builds the stylesheet once. The leading blank makes `rules.size() > 1` true only after a class
  // has been appended, so the first class gets "." and later ones ",." (" .i-a,.i-b {...}"). One
  // background rule per icon follows.
  static const std::string styles = [] {
    // Laid out as the images were: 16x16 on the baseline, 2 pixels either
    // side; printed like them too (a browser leaves backgrounds out of a
    // print unless told).
    std::string rules = " ";
    for (const std::string& icon : RowIconNames()) rules += (rules.size() > 1 ? ",." : ".") + IconClass(icon);
    rules +=
        " {display: inline-block; width: 16px; height: 16px; margin: 0 2px; vertical-align: baseline;"
        " -webkit-print-color-adjust: exact; print-color-adjust: exact}";
    for (const std::string& icon : RowIconNames())
      rules += " ." + IconClass(icon) + " {background-image: url(/images/" + icon + ".gif)}";
    return rules;
  }();
  return styles;
}

// ---- Row colours -----------------------------------------------------------------------
//
// A row's colour tells the priority at a glance: red for never, green for
// now, yellow for when idle, mixed in thirds by the level and lightened to
// a pastel. The lightening works on hue, luminance and saturation in the
// 0..240 scale of the classic colour dialogs, rounding halves to even.

namespace {

// HLS components run 0..240 and RGB channels 0..255. Each division below adds half its divisor to
// the numerator so the quotient rounds.
constexpr double kHlsMax = 240;
constexpr double kRgbMax = 255;

struct TRgb {
  int r = 0, g = 0, b = 0;
};
struct THls {
  int h = 0, l = 0, s = 0;
};

// std::nearbyint follows the current rounding mode. Halves go to even (2.5 to 2, 3.5 to 4) only
// under FE_TONEAREST, which PriorityColor sets around the conversions.
int RoundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

THls RgbToHls(const TRgb& c) {
  const double cMax = std::max({c.r, c.g, c.b});
  const double cMin = std::min({c.r, c.g, c.b});
  // For pure red (255,0,0): (255*240+255)/510 = 120.5, which rounds to 120.
  const double l = ((cMax + cMin) * kHlsMax + kRgbMax) / (2 * kRgbMax);
  THls result;
  result.l = RoundEven(l);
  // A grey keeps saturation 0 and is given hue 160.
  if (cMax == cMin) {
    result.h = RoundEven(kHlsMax * 2 / 3);  // hue undefined for greys
    return result;
  }
  const double d = cMax - cMin;
  // The branch tests the unrounded l. Red's 120.5 takes the second one: (255*240+127.5)/255 =
  // 240.5, rounded to 240.
  const double s = l <= kHlsMax / 2 ? (d * kHlsMax + (cMax + cMin) / 2) / (cMax + cMin)
                                    : (d * kHlsMax + (2 * kRgbMax - cMax - cMin) / 2) / (2 * kRgbMax - cMax - cMin);
  // For red, delta(b) and delta(g) are both 40.5, so the hue is 0.
  auto delta = [&](int v) { return ((cMax - v) * (kHlsMax / 6) + d / 2) / d; };
  double h;
  if (c.r == cMax)
    h = delta(c.b) - delta(c.g);
  else if (c.g == cMax)
    h = kHlsMax / 3 + delta(c.r) - delta(c.b);
  else
    h = 2 * kHlsMax / 3 + delta(c.g) - delta(c.r);
  // Brings a hue from the neighbouring sector back into 0..240.
  if (h < 0) h += kHlsMax;
  if (h > kHlsMax) h -= kHlsMax;
  result.h = RoundEven(h);
  result.s = RoundEven(s);
  return result;
}

// Rises from m1 toward m2 over hue 0..40, holds m2 up to 120, falls back until 160, then stays at
// m1. Callers pass hues up to one third outside 0..240, which the first two lines wrap.
int HueToChannel(double m1, double m2, double hue) {
  if (hue < 0) hue += kHlsMax;
  if (hue > kHlsMax) hue -= kHlsMax;
  double v;
  if (hue < kHlsMax / 6)
    v = m1 + ((m2 - m1) * hue + kHlsMax / 12) / (kHlsMax / 6);
  else if (hue < kHlsMax / 2)
    v = m2;
  else if (hue < kHlsMax * 2 / 3)
    v = m1 + ((m2 - m1) * (kHlsMax * 2 / 3 - hue) + kHlsMax / 12) / (kHlsMax / 6);
  else
    v = m1;
  return RoundEven(v);
}

// Clamps to 0..255. For example 255.5 would round to 256 and is cut to 255.
int ToByte(double value) { return value > 255 ? 255 : std::max(0, RoundEven(value)); }

// Red takes the hue plus 80 and blue the hue minus 80. Each channel is rounded on the 0..240 scale
// before being rescaled to 0..255.
TRgb HlsToRgb(const THls& c) {
  if (c.s == 0) {
    const int grey = ToByte(c.l * kRgbMax / kHlsMax);
    return {grey, grey, grey};
  }
  const double m2 = c.l <= kHlsMax / 2 ? (c.l * (kHlsMax + c.s) + kHlsMax / 2) / kHlsMax
                                       : c.l + c.s - (c.l * c.s + kHlsMax / 2) / kHlsMax;
  const double m1 = 2.0 * c.l - m2;
  auto channel = [&](double hue) { return ToByte((HueToChannel(m1, m2, hue) * kRgbMax + kHlsMax / 2) / kHlsMax); };
  return {channel(c.h + kHlsMax / 3), channel(c.h), channel(c.h - kHlsMax / 3)};
}

// Red, green and yellow in thirds; each channel caps at 255.
TRgb MixThirds(int red, int green, int yellow) {
  // Integer thirds: weights (0,1,2) give (170,255,0) and (3,0,0) give (255,0,0).
  const int r = (255 * red + 255 * yellow) / 3;
  const int g = (255 * green + 255 * yellow) / 3;
  return {std::min(r, 255), std::min(g, 255), 0};
}

// Two upper-case hex digits per channel, which expects each channel in 0..255 as ToByte leaves it.
std::string HexColor(const TRgb& c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "#";
  for (int v : {c.r, c.g, c.b}) {
    text += kHex[(v >> 4) & 15];
    text += kHex[v & 15];
  }
  return text;
}

// The weights of one priority icon, in thirds that sum to 3 in every row.
struct TPriorityMix {
  const char* icon;
  int red, green, yellow;
};

constexpr TPriorityMix kPriorityMixes[] = {
    {"scheduled.now.1", 0, 1, 2},      {"scheduled.now.2", 0, 2, 1},      {"scheduled.now.3", 0, 3, 0},
    {"scheduled.whenidle.1", 2, 0, 1}, {"scheduled.whenidle.2", 1, 0, 2}, {"scheduled.whenidle.3", 0, 0, 3},
    {"scheduled.never", 3, 0, 0},
};

}  // namespace

std::string TPage::PriorityColor(const std::string& priorityIcon) {
  for (const TPriorityMix& mix : kPriorityMixes) {
    if (priorityIcon != mix.icon) continue;
    // The rounding mode is saved and restored so that RoundEven rounds halves to even here and the
    // caller's mode is left as it was.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    THls hls = RgbToHls(MixThirds(mix.red, mix.green, mix.yellow));
    // Lightens on the 0..240 scale. "scheduled.never" goes from red at (0,120,240) to luminance
    // 189, so m2 is 239.5 and m1 138.5. The channels come out 255, 148 and 147, which gives
    // "#FF9493".
    hls.l += 69;
    const TRgb light = HlsToRgb(hls);
    std::fesetround(saved);
    return HexColor(light);
  }
  // Nothing mixed in is black; lightened it ends at the page's white.
  return "#FFFFFF";
}

// ---- Display texts ---------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> TPage::EnumTextEntries(std::string_view texts) {
  // The texts are parsed again on each call; nothing is kept between calls.
  return TEnumTexts(texts).Entries();
}

// ---- Dates -------------------------------------------------------------------------------

std::string TPage::ShortDate(TDateTime value) { return FormatDateTime("d.m.yyyy", value); }

std::string TPage::NoteTime(TDateTime value) {
  std::string text;
  // The blank becomes &nbsp; so that date and time stay on one line in a table cell.
  for (char c : FormatDateTime("d.m.yyyy hh:nn", value)) text += c == ' ' ? std::string("&nbsp;") : std::string(1, c);
  return text;
}

std::string TPage::DateTimeText(TDateTime value) { return FormatDateTime("d.m.yyyy hh:nn", value); }

// The fields run from year to second, so comparing two of these texts orders them as the times.
std::string TPage::SortTime(TDateTime value) { return FormatDateTime("yyyymmddhhnnss", value); }

// A missing or null field gives "" rather than a date.
std::string TPage::FieldShortDate(const TDataSet& table, std::string_view field) {
  const TField* f = table.FindField(field);
  if (!f || f->IsNull()) return {};
  return ShortDate(f->AsDateTime());
}

}  // namespace pv
