// Conference records: congresses, agendas, attendees and staff, dictionaries,
// settings, screen definitions and topics. Plain values; the member lists
// below are the single declaration that JSON, StructToMap and the screen
// engine walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "common/Time.h"
#include "model/CopyOnWrite.h"
#include "model/Reflect.h"
#include "model/Text.h"

namespace qiv::model {

using Int = int64_t;
using TextList = std::vector<std::string>;

// The table name of a keyed record: with "database.dbtype" exactly "kingbase"
// or "postgres", the plain name is qualified by "database.dbnames".
inline std::string QualifiedTableName(const SettingsStore& store, const char* plain) {
  // The match is exact, case included. With type "postgres" and database.dbnames "conf", plain
  // "t_topic" becomes "conf.t_topic"; with type "Postgres" it stays "t_topic".
  const std::string type = store.GetString("database.dbtype");
  if (type == "kingbase" || type == "postgres") return store.GetString("database.dbnames") + "." + plain;
  return plain;
}

// Gives a record its TableName method without adding a data member, so the name is not in the
// member list and is not walked. The default argument is evaluated at each call, so the record
// itself caches nothing and the settings are asked every time.
#define QIV_TABLE_NAME(plain)                                                          \
  std::string TableName(const SettingsStore& store = SettingsStore::Station()) const { \
    return QualifiedTableName(store, plain);                                           \
  }

// A database column that may be NULL.
template <class T>
struct Nullable {
  // T{} gives numbers a defined zero, so a fresh column is NULL with Value 0. Only Valid tells
  // that from a stored 0; test it before using Value.
  T Value{};
  bool Valid = false;
};

// The 21 members match the columns of SQLT_Congress one for one and in order. Some names differ,
// ID against Co_ID and Co_serial against Co_Serial, so a copy between the two has to pair them by
// hand, not by name.
struct T_Congress {
  Text ID, Co_TypeID, Co_Name, Co_Subject, Co_RoomID, Co_Status;
  Time Co_StartTime, Co_EndTime;
  // Int is a bare int64_t, so each Int member needs its = 0; without it a default-initialized
  // record would hold an indeterminate number. Text starts empty by itself.
  Int Co_AheadTime = 0;
  Time Co_CheckInStartTime, Co_CheckInEndTime;
  Text Co_CheckInType, Co_SeatMode;
  Int Co_AutoRun = 0, Co_AutoClose = 0;
  Time Co_UpdateTime, Co_CreateTime;
  Text Co_CreatorID, Co_HostUnit;
  Int Co_serial = 0, Co_IsFile = 0;
};
// False keeps the names as spelled: JsonKeyOf gives "Co_TypeID", not "co_typeid". A member added
// to the struct but not here still compiles, yet walks skip it, so change both together and in the
// same order.
QIV_RECORD(T_Congress, false, ID, Co_TypeID, Co_Name, Co_Subject, Co_RoomID, Co_Status, Co_StartTime, Co_EndTime,
           Co_AheadTime, Co_CheckInStartTime, Co_CheckInEndTime, Co_CheckInType, Co_SeatMode, Co_AutoRun, Co_AutoClose,
           Co_UpdateTime, Co_CreateTime, Co_CreatorID, Co_HostUnit, Co_serial, Co_IsFile)

// One row of the database table T_Congress, columns in order.
struct SQLT_Congress {
  Nullable<std::string> Co_ID, Co_TypeID, Co_Name, Co_Subject, Co_RoomID, Co_Status;
  Nullable<Time> Co_StartTime, Co_EndTime;
  // The number columns are 32 bits wide and the record's Int is 64, so reading a row keeps every
  // value, while writing back needs a value that fits in 32 bits.
  Nullable<int32_t> Co_AheadTime;
  Nullable<Time> Co_CheckInStartTime, Co_CheckInEndTime;
  Nullable<std::string> Co_CheckInType, Co_SeatMode;
  Nullable<int32_t> Co_AutoRun, Co_AutoClose;
  Nullable<Time> Co_UpdateTime, Co_CreateTime;
  Nullable<std::string> Co_CreatorID, Co_HostUnit;
  Nullable<int32_t> Co_Serial, Co_IsFile;
};

struct T_Agenda {
  Text ID, Ag_CongressID, Ag_Name, Ag_RoomID, Ag_Content;
  Time Ag_StartTime, Ag_EndTime;
  Text Ag_Type;
  Time Ag_CheckInTime, Ag_CheckOverTime;
  Int Ag_Serial = 0;
  Text Ag_SeatGraph, Ag_CheckInType, Ag_SeatType;
  Time Ag_CreateTime, Ag_UpdateTime;
  Text Ag_Status, Ag_Remark;
  // These lists have no column in SQLT_Agenda, which ends at Ag_Remark, so a row alone cannot fill
  // them. They hold std::string, so copying an agenda copies each string, whereas copies of a long
  // Text share one body.
  TextList AllTopic, AllAgFile, AllAgPerson;
};
QIV_RECORD(T_Agenda, false, ID, Ag_CongressID, Ag_Name, Ag_RoomID, Ag_Content, Ag_StartTime, Ag_EndTime, Ag_Type,
           Ag_CheckInTime, Ag_CheckOverTime, Ag_Serial, Ag_SeatGraph, Ag_CheckInType, Ag_SeatType, Ag_CreateTime,
           Ag_UpdateTime, Ag_Status, Ag_Remark, AllTopic, AllAgFile, AllAgPerson)

// One row of the database table T_Agenda, columns in order.
struct SQLT_Agenda {
  Nullable<std::string> Ag_ID, Ag_CongressID, Ag_Name, Ag_RoomID, Ag_Content;
  Nullable<Time> Ag_StartTime, Ag_EndTime;
  Nullable<std::string> Ag_Type;
  Nullable<Time> Ag_CheckInTime, Ag_CheckOverTime;
  Nullable<int32_t> Ag_Serial;
  Nullable<std::string> Ag_SeatGraph, Ag_CheckInType, Ag_SeatType;
  Nullable<Time> Ag_CreateTime, Ag_UpdateTime;
  Nullable<std::string> Ag_Status, Ag_Remark;
};

struct T_StaffCategory {
  Text Ca_ID, Ca_Name, Ca_Num;
  Int Ca_ReportPower = 0, Ca_VotePower = 0, Ca_SpeakPower = 0, Ca_FirstSpeakPower = 0, Ca_CallPower = 0,
      Ca_SearchPower = 0;
  Text Ca_Remarks;
  Int Ca_Serial = 0;
  // Compares member by member and takes in a member added later without further change, unlike the
  // QIV_RECORD list.
  bool operator==(const T_StaffCategory&) const = default;
};
QIV_RECORD(T_StaffCategory, false, Ca_ID, Ca_Name, Ca_Num, Ca_ReportPower, Ca_VotePower, Ca_SpeakPower,
           Ca_FirstSpeakPower, Ca_CallPower, Ca_SearchPower, Ca_Remarks, Ca_Serial)

struct T_StaffGroup {
  Text Gr_ID, Gr_Name, Gr_Num, Gr_Remarks;
  Int Gr_Serial = 0;
  bool operator==(const T_StaffGroup&) const = default;
};
QIV_RECORD(T_StaffGroup, false, Gr_ID, Gr_Name, Gr_Num, Gr_Remarks, Gr_Serial)

struct T_StaffInfo {
  Text St_ID, St_Name, St_Num, St_CategoryID, St_GroupID, St_Image, St_WorkUnit;
  Int St_Sex = 0;
  Text St_Phone, St_CardNum, St_ViceCardNum, St_ViceCardNumA, St_ViceCardNumB, St_NationID, St_PartyID, St_Job;
  Int St_Enabled = 0;
  Text St_Remarks;
  // St_Updatetime has a small t, unlike Co_UpdateTime. The record is unkeyed, so this spelling is
  // the JSON key as it stands, and renaming the member would change the key.
  Time St_CreateTime, St_Updatetime;
  Text St_Account;
  Text St_PWD;  // as delivered by the server; never shown, logged or sent on
  Text St_Wynum;
  Int St_Serial = 0;
  Text St_SpareA, St_SpareB;
  // Held apart: empty in an attendee's staff record, and a staff record
  // stays below the size the allocator serves slowly.
  CopyOnWrite<T_StaffCategory> StaffCategory;
  CopyOnWrite<T_StaffGroup> StaffGroup;
};
// A walk hands over St_PWD like any other member, so code that shows, logs or sends a record has
// to leave it out itself. The last two members arrive as CopyOnWrite objects, a type the walking
// function must accept too.
QIV_RECORD(T_StaffInfo, false, St_ID, St_Name, St_Num, St_CategoryID, St_GroupID, St_Image, St_WorkUnit, St_Sex,
           St_Phone, St_CardNum, St_ViceCardNum, St_ViceCardNumA, St_ViceCardNumB, St_NationID, St_PartyID, St_Job,
           St_Enabled, St_Remarks, St_CreateTime, St_Updatetime, St_Account, St_PWD, St_Wynum, St_Serial, St_SpareA,
           St_SpareB, StaffCategory, StaffGroup)

struct T_AgendaPerson {
  Text AP_ID, AP_AgendaID, AP_StaffID;
  Int AP_CardType = 0;
  Text AP_CodeNum;
  // The same six powers as in T_StaffCategory, but separate values: nothing in these structs keeps
  // the two sets in step.
  Int AP_ReportPower = 0, AP_VotePower = 0, AP_SpeakPower = 0, AP_FirstSpeakPower = 0, AP_CallPower = 0,
      AP_SearchPower = 0;
  Text AP_Remark;
  Int AP_Xpoint = 0, AP_Ypoint = 0;
  Text AP_SeatArea;
  Int AP_CheckState = 0;
  Text AP_SeatID;
  Time AP_CheckInTime, AP_CheckOutTime;
  Text AP_Status;
  Int AP_Moderator = 0;
  CopyOnWrite<T_StaffInfo> AP_StaffInfo;  // read through ->, changed through Edit()
};
// ForEachField does not descend: AP_StaffInfo comes as one member, after AP_Moderator, and a
// walker that wants the staff fields has to walk that record in turn.
QIV_RECORD(T_AgendaPerson, false, AP_ID, AP_AgendaID, AP_StaffID, AP_CardType, AP_CodeNum, AP_ReportPower, AP_VotePower,
           AP_SpeakPower, AP_FirstSpeakPower, AP_CallPower, AP_SearchPower, AP_Remark, AP_Xpoint, AP_Ypoint,
           AP_SeatArea, AP_CheckState, AP_SeatID, AP_CheckInTime, AP_CheckOutTime, AP_Status, AP_Moderator,
           AP_StaffInfo)

struct T_Staff {
  // A flat form of a staff member: Ca_Name and Gr_Name are plain texts beside their ids, where
  // T_StaffInfo holds whole category and group records. The id is ID here and St_ID there.
  Text ID, St_Num, St_Name;
  Int St_Sex = 0;
  Text St_SexName, St_ViceCardNum, St_ViceCardNumA, St_ViceCardNumB, St_CategoryID, Ca_Name, St_GroupID, Gr_Name,
      St_WorkUnit, St_Phone, St_NationID, NationName, St_PartyID, Dic_Name, St_Image, St_Job, St_CardNum, St_Wynum,
      St_Remarks, St_Account;
  Text St_PWD;  // as delivered by the server; never shown, logged or sent on
  Int St_Enabled = 0;
};
QIV_RECORD(T_Staff, false, ID, St_Num, St_Name, St_Sex, St_SexName, St_ViceCardNum, St_ViceCardNumA, St_ViceCardNumB,
           St_CategoryID, Ca_Name, St_GroupID, Gr_Name, St_WorkUnit, St_Phone, St_NationID, NationName, St_PartyID,
           Dic_Name, St_Image, St_Job, St_CardNum, St_Wynum, St_Remarks, St_Account, St_PWD, St_Enabled)

struct TDictionary {
  Text Id, Dic_sort, Dic_name, Dic_parentid;
  Int Dic_serial = 0;
  Text Dic_describe;
  QIV_TABLE_NAME("t_dictionary")
};
// True makes JsonKeyOf lower the names, so Dic_sort is read and written as "dic_sort". Two members
// that differ only in case would therefore share one key.
QIV_RECORD(TDictionary, true, Id, Dic_sort, Dic_name, Dic_parentid, Dic_serial, Dic_describe)

struct TDicNation {
  Text Id, Nationname;
  Int Nationvalue = 0;
  QIV_TABLE_NAME("t_dic_nation")
};
QIV_RECORD(TDicNation, true, Id, Nationname, Nationvalue)

struct TStaffgroup {
  Text Id, Gr_name, Gr_num, Gr_remarks;
  Int Gr_serial = 0;
  QIV_TABLE_NAME("t_staffgroup")
};
QIV_RECORD(TStaffgroup, true, Id, Gr_name, Gr_num, Gr_remarks, Gr_serial)

struct TStaffcategory {
  // Carries the same values as T_StaffCategory but is a type of its own, keyed and with a table
  // name. Ca_reportpower gets the key "ca_reportpower" here, while the other record uses
  // "Ca_ReportPower".
  Text Id, Ca_name, Ca_num;
  Int Ca_reportpower = 0, Ca_votepower = 0, Ca_speakpower = 0, Ca_firstspeakpower = 0, Ca_callpower = 0,
      Ca_searchpower = 0;
  Text Ca_remarks;
  Int Ca_serial = 0;
  QIV_TABLE_NAME("t_staffcategory")
};
QIV_RECORD(TStaffcategory, true, Id, Ca_name, Ca_num, Ca_reportpower, Ca_votepower, Ca_speakpower, Ca_firstspeakpower,
           Ca_callpower, Ca_searchpower, Ca_remarks, Ca_serial)

struct TSysset {
  Text Id, Sys_key, Sys_title, Sys_type, Sys_value, Sys_pid;
  Int Sys_order = 0;
  Text Sys_memo;
  // The key comes from this spelling, "sys_creattime", so a corrected member name would no longer
  // match existing data.
  Time Sys_creattime;
  QIV_TABLE_NAME("t_sysset")
};
QIV_RECORD(TSysset, true, Id, Sys_key, Sys_title, Sys_type, Sys_value, Sys_pid, Sys_order, Sys_memo, Sys_creattime)

struct TScreen {
  Text Id;
  Int Scr_sortid = 0;
  Text Scr_name, Scr_describe;
  Int Scr_width = 0, Scr_height = 0, Scr_xpoint = 0, Scr_ypoint = 0, Scr_isenabled = 0, Scr_serial = 0;
  Time Scr_createtime, Scr_updatetime;
  Text Scr_bgcolor;
  QIV_TABLE_NAME("t_screen")
};
QIV_RECORD(TScreen, true, Id, Scr_sortid, Scr_name, Scr_describe, Scr_width, Scr_height, Scr_xpoint, Scr_ypoint,
           Scr_isenabled, Scr_serial, Scr_createtime, Scr_updatetime, Scr_bgcolor)

struct TScreenform {
  Text Id, Sf_screenid;
  Int Sf_typeid = 0;
  Text Sf_name, Sf_describe, Sf_content;
  Int Sf_width = 0;
  Text Sf_bgcolor, Sf_screenpath;
  Int Sf_height = 0;
  Time Sf_createtime, Sf_updatetime;
  // The one floating-point member among these records; a function that walks screen forms must
  // take a double besides Text, Int and Time.
  double Sf_z = 0;
  Int Sf_serial = 0;
  QIV_TABLE_NAME("t_screenform")
};
QIV_RECORD(TScreenform, true, Id, Sf_screenid, Sf_typeid, Sf_name, Sf_describe, Sf_content, Sf_width, Sf_bgcolor,
           Sf_screenpath, Sf_height, Sf_createtime, Sf_updatetime, Sf_z, Sf_serial)

struct TScreenformevent {
  Text Id, Sfe_screenid, Sfe_sf_id, Sfe_name, Sfe_typename, Sfe_describe;
  Int Sfe_stoptime = 0;
  Text Sfe_nextformid;
  Time Sfe_createtime, Sfe_updatetime;
  Text Sfe_backshow, Sfe_jumpshow;
  Int Sfe_serial = 0;
  QIV_TABLE_NAME("t_screenformevent")
};
QIV_RECORD(TScreenformevent, true, Id, Sfe_screenid, Sfe_sf_id, Sfe_name, Sfe_typename, Sfe_describe, Sfe_stoptime,
           Sfe_nextformid, Sfe_createtime, Sfe_updatetime, Sfe_backshow, Sfe_jumpshow, Sfe_serial)

struct TTopic {
  Text Id, To_congressid, To_agendaid, To_name, To_content, To_reporter;
  Int To_type = 0, To_votemethod = 0, To_votebasenum = 0, To_buttontype = 0, To_votespecies = 0, To_voteresult = 0,
      To_passrate = 0, To_passbutton = 0, To_speakmode = 0, To_showmode = 0;
  Text To_image;
  // From To_buttononenum on, each of the five buttons has a count followed by its name;
  // To_buttonnotnum ends the run without a name.
  Int To_shouldnum = 0, To_actualnum = 0, To_buttononenum = 0;
  Text To_buttononename;
  Int To_buttontwonum = 0;
  Text To_buttontwoname;
  Int To_buttonthreenum = 0;
  Text To_buttonthreename;
  Int To_buttonfournum = 0;
  Text To_buttonfourname;
  Int To_buttonfivenum = 0;
  Text To_buttonfivename;
  Int To_buttonnotnum = 0;
  Time To_topicstarttime, To_topicendtime, To_votestarttime, To_voteendtime, To_speakstarttime, To_speakendtime,
      To_reportstarttime, To_reportendtime;
  Int To_num = 0;
  Time To_createtime, To_updatetime;
  Text To_remark, To_parentguid, To_agendabgcolor, To_agendahtml;
  Int To_topiclower = 0, To_status = 0;
  // Text beside the number To_voteresult. Lowered, the two keys are "to_voteresult_ch" and
  // "to_voteresult", so they stay distinct.
  Text To_voteresult_CH;
  Time To_starttime, To_endtime;
  QIV_TABLE_NAME("t_topic")
};
// With 50 members this is the longest list here, so it is the first to meet any limit on the
// arguments QIV_FOR_EACH can expand.
QIV_RECORD(TTopic, true, Id, To_congressid, To_agendaid, To_name, To_content, To_reporter, To_type, To_votemethod,
           To_votebasenum, To_buttontype, To_votespecies, To_voteresult, To_passrate, To_passbutton, To_speakmode,
           To_showmode, To_image, To_shouldnum, To_actualnum, To_buttononenum, To_buttononename, To_buttontwonum,
           To_buttontwoname, To_buttonthreenum, To_buttonthreename, To_buttonfournum, To_buttonfourname,
           To_buttonfivenum, To_buttonfivename, To_buttonnotnum, To_topicstarttime, To_topicendtime, To_votestarttime,
           To_voteendtime, To_speakstarttime, To_speakendtime, To_reportstarttime, To_reportendtime, To_num,
           To_createtime, To_updatetime, To_remark, To_parentguid, To_agendabgcolor, To_agendahtml, To_topiclower,
           To_status, To_voteresult_CH, To_starttime, To_endtime)

// A speaker in the speech queue; held in memory only.
struct SpeakingPerson {
  // Null until set, and shared by copies of the speaker: a change made through one copy shows in
  // the others. A walk passes the pointer itself, so the walker has to deal with null.
  std::shared_ptr<T_AgendaPerson> AgPerson;
  Text AgPName, AllowSpeakTime;
  Int LimitSecend = 0, SpeakSecond = 0, OverTimeSecond = 0;
  bool ISLimit = false, ShowOnScreen = false;
  Int SpeakTimes = 0;
  Time ApplyTime, SpeakStartTime, EndSpeakTime, OverTime;
  bool IsAllowStop = false, IsOverStop = false;
  // Empty until set, and calling an empty std::function throws std::bad_function_call, so test it
  // first. The speaker is passed in, so a copied callback can act on the copy it is given.
  std::function<void(SpeakingPerson&)> OnStopSpeaking;  // a behaviour, not data: not walked
};
QIV_RECORD(SpeakingPerson, false, AgPerson, AgPName, AllowSpeakTime, LimitSecend, SpeakSecond, OverTimeSecond, ISLimit,
           ShowOnScreen, SpeakTimes, ApplyTime, SpeakStartTime, EndSpeakTime, OverTime, IsAllowStop, IsOverStop)

}  // namespace qiv::model
