// Binding fields of speeches, topics and votes (families H-M): one
// (id, rule) line per id.
#include <algorithm>

#include "common/Out.h"
#include "screen/FieldRun.h"

namespace qiv::screen {
namespace {

using localcache::CacheState;
using model::SpeakingPerson;
using model::T_StaffInfo;
using model::TTopic;
using Value = std::optional<OJson>;
using SpeakerRef = std::shared_ptr<SpeakingPerson>;

// Returns null when the entry has no AgPerson. Callers hand that null on to a StaffDerived
// function or to InPeopleType instead of testing it themselves, so an entry without staff is still
// processed.
const T_StaffInfo* StaffOfEntry(const CacheState& cache, const SpeakingPerson& e) {
  return e.AgPerson ? StaffOf(cache, e.AgPerson->AP_StaffID) : nullptr;
}

// A null ref or an entry without AgPerson counts as not a chairman. CurrentSpeaker's notChairman
// therefore tests for null separately, otherwise it would pick an empty ref.
bool IsChairman(const SpeakerRef& e) { return e && e->AgPerson && e->AgPerson->AP_FirstSpeakPower == 1; }

// The current speaker by the two settings; null when there is none.
// hideAllowTime: shown first or last regardless, but the last entry is a chairman.
struct SpeakerChoice {
  // Points into an object owned by the cache's SpeakingPersons. It is used within one rule call
  // and must not be kept past a change of that list.
  const SpeakingPerson* entry = nullptr;
  bool hideAllowTime = false;
};
// Picks an end of the list with one setting and decides with the other whether chairmen may be
// picked. For the list [A, chairman B] read from the last: with isshowchairman on the result is B
// with hideAllowTime true, with it off the search passes B and gives A with hideAllowTime false. A
// list of chairmen alone gives a null entry when they are not to be shown.
SpeakerChoice CurrentSpeaker(const CacheState& cache) {
  const auto& list = cache.SpeakingPersons;
  // front() and back() below are undefined on an empty list, so this test must stay ahead of them.
  if (list.empty()) return {};
  const bool fromLast = SettingOn(cache, "showspeakfirstorlast");
  if (SettingOn(cache, "isshowchairman")) {
    const SpeakerRef& e = fromLast ? list.back() : list.front();
    // The flag is raised just for a chairman taken from the last place. A chairman taken from the
    // first place keeps the allowed time on screen.
    return {e.get(), fromLast && IsChairman(list.back())};
  }
  auto notChairman = [](const SpeakerRef& e) { return e && !IsChairman(e); };
  if (fromLast) {
    // Reverse iterators walk from the newest position back to the front, so the hit is the last
    // entry that is not a chairman.
    auto it = std::find_if(list.rbegin(), list.rend(), notChairman);
    return {it == list.rend() ? nullptr : it->get()};
  }
  auto it = std::find_if(list.begin(), list.end(), notChairman);
  return {it == list.end() ? nullptr : it->get()};
}

// Null for an empty list and also for a null first ref. The choice goes by list position, not by
// ApplyTime, so it can differ from the first row of ApplicantList.
const SpeakingPerson* FirstApplicant(const CacheState& cache) {
  const auto& list = cache.ApplySpeakPersons;
  return list.empty() ? nullptr : list.front().get();
}

// A text of the chosen entry (speaker or applicant); empty text without one.
FieldRule OfEntry(const SpeakingPerson* (*pick)(const CacheState&),
                  std::string (*describe)(const CacheState&, const SpeakingPerson&)) {
  // The rule keeps two plain function pointers and calls pick at each evaluation, so it follows
  // the cache as the speaker or applicant changes. Without an entry the field still gets a value,
  // an empty text, where the topic rules below yield nullopt.
  return [pick, describe](FieldRun& r, const OJson&) -> Value {
    const SpeakingPerson* e = pick(r.cache);
    return e ? describe(r.cache, *e) : std::string();
  };
}
// Two cases of missing data differ here: without an entry the text is empty and derive is not
// called, while an entry without staff calls derive with a null staff pointer.
FieldRule OfEntryStaff(const SpeakingPerson* (*pick)(const CacheState&), StaffDerived derive) {
  return [pick, derive](FieldRun& r, const OJson&) -> Value {
    const SpeakingPerson* e = pick(r.cache);
    return e ? derive(r.cache, StaffOfEntry(r.cache, *e)) : std::string();
  };
}
const SpeakingPerson* Speaker(const CacheState& c) { return CurrentSpeaker(c).entry; }
std::string EntryName(const CacheState&, const SpeakingPerson& e) { return e.AgPName; }

// Asks CurrentSpeaker again for the whole choice, because Speaker passes on just the entry and
// drops hideAllowTime.
Value SpeakerAllowTime(FieldRun& r, const OJson&) {
  const SpeakerChoice s = CurrentSpeaker(r.cache);
  return s.entry && !s.hideAllowTime ? s.entry->AllowSpeakTime.str() : std::string();
}

// A copy of the list sorted by a time member, latest first, whole seconds.
std::vector<SpeakerRef> LatestFirst(const std::vector<SpeakerRef>& list, Time SpeakingPerson::*time) {
  // The vector holds further shared pointers to the same entries. Sorting it leaves the cache's
  // own order alone, on which CurrentSpeaker and FirstApplicant depend.
  std::vector<SpeakerRef> sorted;
  // Null refs are dropped here so that the comparator and the callers can dereference each element
  // without a test.
  for (const auto& e : list)
    if (e) sorted.push_back(e);
  // Entries whose keys are equal, such as two within the same second, keep their order from the
  // cache because the sort is stable. The rows then do not swap places between runs.
  std::stable_sort(sorted.begin(), sorted.end(), [time](const SpeakerRef& a, const SpeakerRef& b) {
    return WholeSecondKey((*a).*time) > WholeSecondKey((*b).*time);
  });
  return sorted;
}

// "0x1062": the speakers, latest start first; hidden entries still use up the limit.
Value SpeakerList(FieldRun& r, const OJson& item) {
  const auto limit = static_cast<size_t>(RowsTimesCols(item, 5, 1, 0));
  const std::string peopleType = ItemText(item, "bindingFieldPeopleType");
  const std::string formid = ItemText(item, "id");
  const auto sorted = LatestFirst(r.cache.SpeakingPersons, &SpeakingPerson::SpeakStartTime);
  OJson list = OJson::array();
  // i counts sorted entries, not rows written. With a limit of 3 and five speakers of which the
  // second is hidden, entries 0 to 2 are looked at and two rows come out; the fourth speaker does
  // not move up.
  for (size_t i = 0; i < std::min(limit, sorted.size()); ++i) {
    const SpeakingPerson& e = *sorted[i];
    const T_StaffInfo* staff = StaffOfEntry(r.cache, e);
    // The row below reads staff directly, so this filter has to run before it and is relied on to
    // turn away an entry without a staff record.
    if (!e.ShowOnScreen || !InPeopleType(peopleType, staff)) continue;
    list.push_back({{"pername", staff->St_Name},
                    {"formid", formid},
                    {"allowSpeakTime", e.AllowSpeakTime},
                    {"overTimeSecond", e.OverTimeSecond}});
  }
  // ListOrNull settles what an empty list becomes. ApplicantList and SpokenList return their array
  // as it is, even when empty.
  return ListOrNull(std::move(list));
}

// "0x1063": the applicants, latest application first; items of one form append.
Value ApplicantList(FieldRun& r, const OJson& item) {
  const auto limit = static_cast<size_t>(RowsTimesCols(item, 5, 1, 0));
  const std::string peopleType = ItemText(item, "bindingFieldPeopleType");
  const std::string formid = ItemText(item, "id");
  OJson list = OJson::array();
  // Rows already stored under this id are copied first and the new ones follow, with formid
  // telling the items apart. With 2 earlier rows and a limit of 5 the array can reach 7.
  if (auto earlier = r.values.find("0x1063"); earlier != r.values.end() && earlier->is_array()) list = *earlier;
  // Counts the rows of this item alone. Using list.size() instead would let the rows of an earlier
  // item use up the limit.
  size_t added = 0;
  for (const auto& ref : LatestFirst(r.cache.ApplySpeakPersons, &SpeakingPerson::ApplyTime)) {
    // Tested before anything is added, so a limit of 0 yields no new row. Filtered applicants do
    // not raise the count, so unlike in SpeakerList later ones move up into the free places.
    if (added == limit) break;
    const T_StaffInfo* staff = StaffOfEntry(r.cache, *ref);
    if (!ref->ShowOnScreen || !InPeopleType(peopleType, staff)) continue;
    // The key secondTip is present in each row: SpeakTimes of 0 or 1 gives an empty text, 2 or
    // more gives the label.
    list.push_back({{"pername", staff->St_Name},
                    {"formid", formid},
                    {"secondTip", ref->SpeakTimes >= 2 ? "二次申请" : ""},
                    {"perjob", staff->St_Job}});
    ++added;
  }
  Println("申请发言人列表", list.dump());
  return list;
}

// "0x1064": the members who have spoken, by attendee number.
Value SpokenList(FieldRun& r, const OJson& item) {
  const auto limit = static_cast<size_t>(RowsTimesCols(item, 5, 1, 0));
  const std::string peopleType = ItemText(item, "bindingFieldPeopleType");
  const std::string formid = ItemText(item, "id");
  std::vector<localcache::PersonRef> sorted;
  // As in LatestFirst, the refs are copied without nulls, which keeps the comparator valid and the
  // cache order unchanged.
  for (const auto& p : r.cache.SpeakedPersons)
    if (p) sorted.push_back(p);
  // Ascending by AP_CodeNum; members with the same number stay in the order of SpeakedPersons.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a->AP_CodeNum < b->AP_CodeNum; });
  OJson list = OJson::array();
  // The limit applies before the people type filter, as in SpeakerList: with a limit of 2 and the
  // first member filtered out, one row results. ShowOnScreen is not consulted here.
  for (size_t i = 0; i < std::min(limit, sorted.size()); ++i) {
    const T_StaffInfo* staff = StaffOf(r.cache, sorted[i]->AP_StaffID);
    if (!InPeopleType(peopleType, staff)) continue;
    list.push_back({{"pername", staff->St_Name}, {"perjob", staff->St_Job}, {"formid", formid}});
  }
  return list;
}

// ---- topics ----

using TopicPick = const TTopic* (*)(const CacheState&);
const TTopic* Current(const CacheState& c) { return c.CurrentTopic.get(); }
// IndexChildTopic is signed, so both ends are tested before the cast; -1 would otherwise become a
// huge index. With three child topics the indexes 0 to 2 give a topic, while -1 and 3 give null,
// and the child fields are then left out.
const TTopic* Child(const CacheState& c) {
  const auto& list = c.CurrentTopicChildTopic;
  const int64_t i = c.IndexChildTopic;
  return i >= 0 && i < static_cast<int64_t>(list.size()) ? list[static_cast<size_t>(i)].get() : nullptr;
}

// Turns a member into a plain function with the signature that TopicNumber and TopicPercent take,
// so single counts and the sums below go through the same rules.
template <int64_t TTopic::*M>
int64_t Num(const TTopic& t) {
  return t.*M;
}
// Leaves out To_buttonnotnum. Counts of 10, 3, 2, 0 and 0 on the five buttons give 15, however
// many members did not press.
int64_t ButtonSum(const TTopic& t) {
  return t.To_buttononenum + t.To_buttontwonum + t.To_buttonthreenum + t.To_buttonfournum + t.To_buttonfivenum;
}
// The sum of ButtonSum with button one replaced by the members who did not press: with 10, 3, 2,
// 0, 0 and 5 not pressed it gives 5 + 3 + 2 = 10.
int64_t NotOrAgainst(const TTopic& t) {
  return t.To_buttonnotnum + t.To_buttontwonum + t.To_buttonthreenum + t.To_buttonfournum + t.To_buttonfivenum;
}
// With To_actualnum 20, 5 not pressed and 3 on button two the result is 12. There is no lower
// bound, so it turns negative if the two counts exceed To_actualnum.
int64_t ActualLessNotAndTwo(const TTopic& t) { return t.To_actualnum - t.To_buttonnotnum - t.To_buttontwonum; }

// A field of the picked topic, left out without one.
FieldRule OfTopic(TopicPick pick, Value (*f)(FieldRun&, const TTopic&)) {
  // Hands the run to f along with the topic, for values that also need the form (SysValue) or the
  // cache (HalfPrompt).
  return [pick, f](FieldRun& r, const OJson&) -> Value {
    const TTopic* t = pick(r.cache);
    return t ? f(r, *t) : std::nullopt;
  };
}
FieldRule TopicText(TopicPick pick, model::Text TTopic::*member) {
  return [pick, member](FieldRun& r, const OJson&) -> Value {
    const TTopic* t = pick(r.cache);
    // The explicit Value gives both branches a common type; a bare text and std::nullopt would not
    // combine in the conditional.
    return t ? Value(t->*member) : std::nullopt;
  };
}
FieldRule TopicNumber(TopicPick pick, int64_t (*f)(const TTopic&)) {
  return [pick, f](FieldRun& r, const OJson&) -> Value {
    const TTopic* t = pick(r.cache);
    return t ? Value(f(*t)) : std::nullopt;
  };
}
// The base is To_actualnum for each share, including those of members who did not press. A part of
// 12 with To_actualnum 20 goes to Percentage as 12 and 20, and a base of 0 is passed on for
// Percentage to deal with.
FieldRule TopicPercent(TopicPick pick, int64_t (*part)(const TTopic&)) {
  return [pick, part](FieldRun& r, const OJson&) -> Value {
    const TTopic* t = pick(r.cache);
    return t ? Percentage(part(*t), t->To_actualnum) : std::nullopt;
  };
}
FieldRule TopicResult(TopicPick pick) {
  return [pick](FieldRun& r, const OJson&) -> Value {
    const TTopic* t = pick(r.cache);
    return t ? Value(Hundredths(t->To_voteresult)) : std::nullopt;
  };
}

// Mixes two sources: the HTML belongs to the topic, the background colour to the form being
// filled. Ids 0x1026 and 0x1030 share it.
Value SysValue(FieldRun& r, const TTopic& t) {
  return OJson{{"to_agendahtml", t.To_agendahtml}, {"to_agendabgcolor", r.form.Sf_bgcolor}};
}

// "0x1066": more than half of the expected (or arrived) members chose button one.
Value HalfPrompt(FieldRun& r, const TTopic& t) {
  // The setting picks the base and can change the outcome. With ShouldNum 120, ArriveNum 100 and
  // 55 votes for button one, the setting off gives 0.55 and the prompt appears, the setting on
  // gives about 0.46 and it does not. Exactly half, 50 of 100, is not over half.
  const int64_t acount = SettingOn(r.cache, "votehalfprompt") ? r.cache.ShouldNum : r.cache.ArriveNum;
  // With acount 0 the quotient is +inf for a positive count and NaN (not > 0.5) for 0.
  const bool overHalf = acount == 0 ? t.To_buttononenum > 0
                                    : static_cast<double>(t.To_buttononenum) / static_cast<double>(acount) > 0.5;
  // An empty text is still a value, so the field stays present when there is no majority; it is
  // left out just when there is no current topic.
  return overHalf ? "赞成过半数" : "";
}

// "0x106B": the child topics as JSON text.
Value ChildTopicsJson(FieldRun& r, const OJson&) {
  // The result is one string, not a nested array, so a reader has to parse it again. The topics
  // come in the order the cache holds at that moment, which TopicPage may have changed.
  return model::ValueToJson(r.cache.CurrentTopicChildTopic).dump();
}

// "0x106C": one page of the child topics (sorted in the cache by To_num), with a header.
Value TopicPage(FieldRun& r, const OJson& item) {
  // A reference, so the sort reorders the cache itself. The index used by Child and the output of
  // ChildTopicsJson follow the new order afterwards.
  auto& topics = r.cache.CurrentTopicChildTopic;
  // A null topic sorts as number 0. Equal numbers keep their order, so sorting again for each page
  // does not move topics from one page to another.
  std::stable_sort(topics.begin(), topics.end(), [](const auto& a, const auto& b) {
    return (a ? a->To_num : 0) < (b ? b->To_num : 0);
  });
  // 128-bit arithmetic leaves room for the product of two 64-bit factors, so a very large page
  // size cannot overflow when multiplied by the page index.
  const __int128 perPage = WholeNumber(ItemText(item, "topicNumOnePage"), 0);
  // The page is the half-open range from first to last. With 12 topics and 5 per page, page index
  // 1 gives 5 to 10 and index 2 gives 10 to 12. Index 3 gives first 15 and last 12, so the loop
  // does not run. A negative index or a page size of 0 also leaves the range empty.
  const __int128 first = std::max<__int128>(perPage * r.cache.IndexPageTopic, 0);
  const __int128 last = std::min<__int128>(perPage * (r.cache.IndexPageTopic + 1), topics.size());
  struct Column {
    const char* flag;
    const char* key;
  };
  // heads and cells below are matched to these columns by position, so a new or moved column must
  // be changed in all three arrays. The first column's key differs from its flag; the others use
  // one name for both.
  static constexpr Column kColumns[] = {{"keyTopicSelect", "To_name"},    {"key1Select", "key1Select"},
                                        {"key2Select", "key2Select"},     {"key3Select", "key3Select"},
                                        {"keyOtherSelect", "keyOtherSelect"}, {"keyResultSelect", "keyResultSelect"}};
  OJson list = OJson::array();
  for (__int128 i = first; i < last; ++i) {
    const TTopic* t = topics[static_cast<size_t>(i)].get();
    if (t == nullptr) continue;
    // One header serves the page, with the button captions of its first topic. Topics further down
    // that name their buttons differently still appear under these captions.
    if (i == first) {
      const OJson heads[] = {"议题名称", t->To_buttononename, t->To_buttontwoname, t->To_buttonthreename,
                             "未按人数", "结果"};
      OJson header = OJson::object();
      for (size_t c = 0; c < std::size(kColumns); ++c)
        if (SelectFlag(item, kColumns[c].flag)) header[kColumns[c].key] = heads[c];
      // With no column selected the header is dropped. The rows are kept in that case, since each
      // carries topicindex.
      if (!header.empty()) list.push_back(std::move(header));
    }
    const OJson cells[] = {t->To_name, t->To_buttononenum, t->To_buttontwonum, t->To_buttonthreenum,
                           t->To_buttonnotnum, t->To_voteresult_CH};
    OJson row = OJson::object();
    for (size_t c = 0; c < std::size(kColumns); ++c)
      if (SelectFlag(item, kColumns[c].flag)) row[kColumns[c].key] = cells[c];
    // Set whatever the select flags say, and absent from the header.
    row["topicindex"] = t->To_num;
    list.push_back(std::move(row));
  }
  return list.empty() ? std::nullopt : Value(std::move(list));
}

// The member is a template argument, so each counter gets its own plain function that serves as a
// rule without a capture. A count of 0 is shown as 0, not left out.
template <int64_t localcache::CacheState::*M>
Value Counter(FieldRun& r, const OJson&) {
  return r.cache.*M;
}

}  // namespace

// Appends to the table and keeps what it already holds. Functions that take the run and the item
// go in directly; the others are wrapped by a factory that binds the picker and the member or
// function. Nothing is read from the cache here, since the rules run later against the run they
// are given. The ids are text, not numbers: "0x101G" would not parse as hexadecimal.
void AddSpeechVoteFields(std::vector<FieldEntry>& t) {
  t.insert(t.end(), {
      // H: current speaker and the speaker list.
      {"0x1031", OfEntry(Speaker, EntryName)},
      {"0x1032", OfEntryStaff(Speaker, StaffMember<&T_StaffInfo::St_WorkUnit>)},
      {"0x1033", OfEntryStaff(Speaker, PartyName)},
      {"0x1034", OfEntryStaff(Speaker, StaffMember<&T_StaffInfo::St_Job>)},
      {"0x1035", OfEntryStaff(Speaker, NationName)},
      {"0x1036", OfEntryStaff(Speaker, GroupName)},
      {"0x1043", SpeakerAllowTime},
      {"0x1059", OfEntryStaff(Speaker, StaffMember<&T_StaffInfo::St_Image>)},
      {"0x1062", SpeakerList},

      // I: applicants.
      {"0x1037", OfEntry(FirstApplicant, EntryName)},
      {"0x1038", OfEntryStaff(FirstApplicant, StaffMember<&T_StaffInfo::St_WorkUnit>)},
      {"0x1039", OfEntryStaff(FirstApplicant, PartyName)},
      {"0x1040", OfEntryStaff(FirstApplicant, StaffMember<&T_StaffInfo::St_Job>)},
      {"0x1041", OfEntryStaff(FirstApplicant, NationName)},
      {"0x1042", OfEntryStaff(FirstApplicant, GroupName)},
      {"0x1060", OfEntryStaff(FirstApplicant, StaffMember<&T_StaffInfo::St_Image>)},
      {"0x1063", ApplicantList},

      // J: spoken list.
      {"0x1064", SpokenList},

      // K: current topic.
      {"0x1015", TopicText(Current, &TTopic::To_buttononename)},
      {"0x1016", TopicNumber(Current, Num<&TTopic::To_buttononenum>)},
      {"0x1017", TopicText(Current, &TTopic::To_buttontwoname)},
      {"0x1018", TopicNumber(Current, Num<&TTopic::To_buttontwonum>)},
      {"0x1019", TopicText(Current, &TTopic::To_buttonthreename)},
      {"0x1020", TopicNumber(Current, Num<&TTopic::To_buttonthreenum>)},
      {"0x1021", TopicText(Current, &TTopic::To_buttonfourname)},
      {"0x1022", TopicNumber(Current, Num<&TTopic::To_buttonfournum>)},
      {"0x1023", TopicText(Current, &TTopic::To_buttonfivename)},
      {"0x1024", TopicNumber(Current, Num<&TTopic::To_buttonfivenum>)},
      {"0x1025", TopicNumber(Current, Num<&TTopic::To_buttonnotnum>)},
      {"0x1026", OfTopic(Current, SysValue)},
      {"0x1027", TopicText(Current, &TTopic::To_voteresult_CH)},
      {"0x101G", TopicNumber(Current, ButtonSum)},
      {"0x1030", OfTopic(Current, SysValue)},
      {"0x1044", TopicPercent(Current, Num<&TTopic::To_buttononenum>)},
      {"0x1045", TopicPercent(Current, Num<&TTopic::To_buttontwonum>)},
      {"0x1046", TopicPercent(Current, Num<&TTopic::To_buttonthreenum>)},
      {"0x1047", TopicPercent(Current, Num<&TTopic::To_buttonfournum>)},
      {"0x1048", TopicPercent(Current, Num<&TTopic::To_buttonfivenum>)},
      {"0x1049", TopicPercent(Current, Num<&TTopic::To_buttonnotnum>)},
      {"0x1050", TopicPercent(Current, NotOrAgainst)},
      {"0x1051", TopicPercent(Current, ActualLessNotAndTwo)},
      {"0x1058", TopicNumber(Current, ActualLessNotAndTwo)},
      {"0x1066", OfTopic(Current, HalfPrompt)},
      {"0x1067", TopicText(Current, &TTopic::To_name)},
      {"0x106A", TopicText(Current, &TTopic::To_remark)},
      {"0x1109", TopicResult(Current)},

      // L: child topic and the topic table page.
      {"0x101A", TopicText(Child, &TTopic::To_buttononename)},
      {"0x101B", TopicNumber(Child, Num<&TTopic::To_buttononenum>)},
      {"0x101C", TopicText(Child, &TTopic::To_buttontwoname)},
      {"0x101D", TopicNumber(Child, Num<&TTopic::To_buttontwonum>)},
      {"0x101E", TopicText(Child, &TTopic::To_buttonthreename)},
      {"0x101F", TopicNumber(Child, Num<&TTopic::To_buttonthreenum>)},
      {"0x103A", TopicText(Child, &TTopic::To_buttonfourname)},
      {"0x102E", TopicNumber(Child, Num<&TTopic::To_buttonfournum>)},
      {"0x103B", TopicText(Child, &TTopic::To_buttonfivename)},
      {"0x102F", TopicNumber(Child, Num<&TTopic::To_buttonfivenum>)},
      {"0x102A", TopicNumber(Child, Num<&TTopic::To_buttonnotnum>)},
      {"0x102B", TopicText(Child, &TTopic::To_voteresult_CH)},
      {"0x102C", TopicResult(Child)},
      {"0x105A", TopicPercent(Child, Num<&TTopic::To_buttononenum>)},
      {"0x105B", TopicPercent(Child, Num<&TTopic::To_buttontwonum>)},
      {"0x105C", TopicPercent(Child, Num<&TTopic::To_buttonthreenum>)},
      {"0x105D", TopicPercent(Child, Num<&TTopic::To_buttonnotnum>)},
      {"0x106B", ChildTopicsJson},
      {"0x106C", TopicPage},

      // M: vote progress.
      {"0x103C", Counter<&CacheState::FinishPerson>},
      {"0x103D", Counter<&CacheState::PartFinishPerson>},
      {"0x103E", Counter<&CacheState::NoPressPerson>},
      {"0x1028", Counter<&CacheState::VoteCursorTimer>},
  });
}

}  // namespace qiv::screen
