#!/usr/bin/env python3
"""Writes the demo conference data set: the JSON files that
qiv-conference-server --data loads, a small generated photo per attendee under
upload/staff/<id>/, and the matching dbcongress seed rows (seed.sql).

Deterministic (fixed random seed), so running it again gives the same files.
Photos need Pillow (Debian: python3-pil); --no-photos skips them.

    tools/conference-server/make_demo_data.py [--out demo/conference] [--sql tools/conference-server/seed.sql]
                                              [--attendees N]   (a larger meeting for soak runs)
"""
import argparse
import json
import os
import random

SEED = 2025
ATTENDEES = 320
CONGRESS_ID = "co-demo-2025"
AGENDA_ID = "ag-demo-1"
ZERO = "0001-01-01T00:00:00Z"

SURNAMES = list("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤")
GIVEN = list("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华建国志红文辉玉春晓东海波宁峰凤云丹鹏飞斌浩然婷雪琳晨欣怡思远嘉宇子涵梓萱佳琪振华立新德明正阳卫东")
GROUPS = ["北京代表团", "天津代表团", "河北代表团", "山西代表团", "内蒙古代表团", "辽宁代表团",
          "吉林代表团", "黑龙江代表团", "上海代表团", "江苏代表团", "浙江代表团", "安徽代表团"]
# (id, name, vote power, share of attendees)
CATEGORIES = [("cat-01", "代表", 1, 0.86), ("cat-02", "列席", 0, 0.08), ("cat-03", "特邀", 0, 0.04),
              ("cat-04", "工作人员", 0, 0.02)]
NATIONS = [("nat-01", "汉族", 1), ("nat-02", "回族", 2), ("nat-03", "满族", 3), ("nat-04", "蒙古族", 4),
           ("nat-05", "壮族", 5), ("nat-06", "藏族", 6), ("nat-07", "维吾尔族", 7), ("nat-08", "苗族", 8)]
PARTIES = [("dic-p1", "中共党员"), ("dic-p2", "民革"), ("dic-p3", "民盟"), ("dic-p4", "九三学社"), ("dic-p5", "无党派")]
UNITS = ["市人民政府", "省教育厅", "市第一人民医院", "省农业科学院", "市钢铁集团", "县人民法院", "省科技厅",
         "市交通运输局", "大学", "市供电公司", "区街道办事处", "省文化和旅游厅"]
JOBS = ["主任", "副主任", "局长", "教授", "院长", "总经理", "工程师", "医生", "教师", "农民", "社区书记", "研究员"]


def card_number(rng, used):
    """The door's card text: lower-case hex of the 4 card bytes and the closing flag 7e."""
    while True:
        # A 7E or 7D byte inside the card bytes would be taken for a flag on the serial line.
        b = [rng.choice([x for x in range(256) if x not in (0x7E, 0x7D)]) for _ in range(4)]
        text = "".join(f"{x:02x}" for x in b) + "7e"
        if text not in used:
            used.add(text)
            return text


def pick_category(i):
    edge = 0.0
    for cat in CATEGORIES:
        edge += cat[3]
        if i < edge * ATTENDEES:
            return cat
    return CATEGORIES[-1]


def people(rng):
    used_names, used_cards, out = set(), set(), []
    for i in range(ATTENDEES):
        while True:
            name = rng.choice(SURNAMES) + "".join(rng.choice(GIVEN) for _ in range(rng.choice([1, 2, 2])))
            if name not in used_names:
                used_names.add(name)
                break
        cat = pick_category(i)
        group_index = i % len(GROUPS)
        out.append({
            "i": i, "name": name, "cat": cat, "group": group_index, "card": card_number(rng, used_cards),
            "sex": rng.choice([1, 1, 2]), "nation": NATIONS[0] if rng.random() < 0.8 else rng.choice(NATIONS[1:]),
            "party": rng.choice(PARTIES), "unit": GROUPS[group_index][:-3] + rng.choice(UNITS),
            "job": rng.choice(JOBS), "phone": "138%08d" % rng.randrange(10 ** 8),
        })
    return out


def staff_id(p):
    return "st%04d" % (p["i"] + 1)


def image_path(p):
    return "upload/staff/%s/photo%04d.jpg" % (staff_id(p), p["i"] + 1)


def staff_info(p):
    cat_id, cat_name, vote, _ = p["cat"]
    g = p["group"]
    return {
        "St_ID": staff_id(p), "St_Name": p["name"], "St_Num": "%04d" % (p["i"] + 1), "St_CategoryID": cat_id,
        "St_GroupID": "grp-%02d" % (g + 1), "St_Image": image_path(p), "St_WorkUnit": p["unit"],
        "St_Sex": p["sex"], "St_Phone": p["phone"], "St_CardNum": "", "St_ViceCardNum": p["card"],
        "St_ViceCardNumA": "", "St_ViceCardNumB": "", "St_NationID": p["nation"][0], "St_PartyID": p["party"][0],
        "St_Job": p["job"], "St_Enabled": 1, "St_Remarks": "", "St_CreateTime": "2025-02-20T09:00:00+08:00",
        "St_Updatetime": "2025-02-28T17:30:00+08:00", "St_Account": "", "St_PWD": "", "St_Wynum": "W%04d" % (p["i"] + 1),
        "St_Serial": p["i"] + 1, "St_SpareA": "", "St_SpareB": "",
        "StaffCategory": {"Ca_ID": cat_id, "Ca_Name": cat_name, "Ca_Num": cat_id[-2:], "Ca_ReportPower": 1,
                          "Ca_VotePower": vote, "Ca_SpeakPower": vote, "Ca_FirstSpeakPower": 0, "Ca_CallPower": 0,
                          "Ca_SearchPower": 1, "Ca_Remarks": "", "Ca_Serial": int(cat_id[-2:])},
        "StaffGroup": {"Gr_ID": "grp-%02d" % (g + 1), "Gr_Name": GROUPS[g], "Gr_Num": "%02d" % (g + 1),
                       "Gr_Remarks": "", "Gr_Serial": g + 1},
    }


def agenda_person(p):
    vote = p["cat"][2]
    return {
        "AP_ID": "ap%04d" % (p["i"] + 1), "AP_AgendaID": AGENDA_ID, "AP_StaffID": staff_id(p), "AP_CardType": 1,
        "AP_CodeNum": "%04d" % (p["i"] + 1), "AP_ReportPower": 1, "AP_VotePower": vote, "AP_SpeakPower": vote,
        "AP_FirstSpeakPower": 0, "AP_CallPower": 0, "AP_SearchPower": 1, "AP_Remark": "",
        "AP_Xpoint": p["i"] % 20, "AP_Ypoint": p["i"] // 20, "AP_SeatArea": "A%d" % (p["i"] // 80 + 1),
        "AP_CheckState": 0, "AP_SeatID": "seat-%04d" % (p["i"] + 1), "AP_CheckInTime": ZERO,
        "AP_CheckOutTime": ZERO, "AP_Status": "", "AP_Moderator": 1 if p["i"] == 0 else 0,
        "AP_StaffInfo": staff_info(p),
    }


def staff_row(p):
    s = staff_info(p)
    return {
        "ID": s["St_ID"], "St_Num": s["St_Num"], "St_Name": s["St_Name"], "St_Sex": s["St_Sex"],
        "St_SexName": "男" if s["St_Sex"] == 1 else "女", "St_ViceCardNum": s["St_ViceCardNum"],
        "St_ViceCardNumA": "", "St_ViceCardNumB": "", "St_CategoryID": s["St_CategoryID"], "Ca_Name": p["cat"][1],
        "St_GroupID": s["St_GroupID"], "Gr_Name": GROUPS[p["group"]], "St_WorkUnit": s["St_WorkUnit"],
        "St_Phone": s["St_Phone"], "St_NationID": p["nation"][0], "NationName": p["nation"][1],
        "St_PartyID": p["party"][0], "Dic_Name": p["party"][1], "St_Image": s["St_Image"], "St_Job": s["St_Job"],
        "St_CardNum": "", "St_Wynum": s["St_Wynum"], "St_Remarks": "", "St_Account": "", "St_PWD": "",
        "St_Enabled": 1,
    }


CONGRESS = {
    "ID": CONGRESS_ID, "Co_TypeID": "type-01", "Co_Name": "第十四届人民代表大会第三次会议", "Co_Subject": "审议政府工作报告",
    "Co_RoomID": "room-01", "Co_Status": "1", "Co_StartTime": "2025-03-05T09:00:00+08:00",
    "Co_EndTime": "2025-03-11T17:00:00+08:00", "Co_AheadTime": 30, "Co_CheckInStartTime": "2025-03-05T07:30:00+08:00",
    "Co_CheckInEndTime": "2025-03-05T09:00:00+08:00", "Co_CheckInType": "1", "Co_SeatMode": "1", "Co_AutoRun": 0,
    "Co_AutoClose": 0, "Co_UpdateTime": "2025-03-01T10:00:00+08:00", "Co_CreateTime": "2025-02-20T09:00:00+08:00",
    "Co_CreatorID": "admin", "Co_HostUnit": "大会秘书处", "Co_serial": 1, "Co_IsFile": 0,
}

AGENDAS = [
    {"ID": AGENDA_ID, "Ag_CongressID": CONGRESS_ID, "Ag_Name": "开幕大会", "Ag_RoomID": "room-01",
     "Ag_Content": "听取和审议政府工作报告", "Ag_StartTime": "2025-03-05T09:00:00+08:00",
     "Ag_EndTime": "2025-03-05T11:30:00+08:00", "Ag_Type": "1", "Ag_CheckInTime": "2025-03-05T07:30:00+08:00",
     "Ag_CheckOverTime": "2025-03-05T09:00:00+08:00", "Ag_Serial": 1, "Ag_SeatGraph": "", "Ag_CheckInType": "1",
     "Ag_SeatType": "1", "Ag_CreateTime": "2025-02-20T09:00:00+08:00", "Ag_UpdateTime": "2025-03-01T10:00:00+08:00",
     "Ag_Status": "1", "Ag_Remark": "", "AllTopic": None, "AllAgFile": None, "AllAgPerson": None},
    {"ID": "ag-demo-2", "Ag_CongressID": CONGRESS_ID, "Ag_Name": "第二次全体会议", "Ag_RoomID": "room-01",
     "Ag_Content": "审议法律草案", "Ag_StartTime": "2025-03-08T09:00:00+08:00",
     "Ag_EndTime": "2025-03-08T11:30:00+08:00", "Ag_Type": "1", "Ag_CheckInTime": "2025-03-08T07:30:00+08:00",
     "Ag_CheckOverTime": "2025-03-08T09:00:00+08:00", "Ag_Serial": 2, "Ag_SeatGraph": "", "Ag_CheckInType": "1",
     "Ag_SeatType": "1", "Ag_CreateTime": "2025-02-20T09:00:00+08:00", "Ag_UpdateTime": "2025-03-01T10:00:00+08:00",
     "Ag_Status": "0", "Ag_Remark": "", "AllTopic": None, "AllAgFile": None, "AllAgPerson": None},
]


def dictionaries():
    return [{"id": pid, "dic_sort": "party", "dic_name": name, "dic_parentid": "", "dic_serial": n + 1,
             "dic_describe": ""} for n, (pid, name) in enumerate(PARTIES)]


def syssets():
    rows = [("sys-01", "congressTitle", "会议标题", "text", CONGRESS["Co_Name"]),
            ("sys-02", "hostUnit", "主办单位", "text", "大会秘书处"),
            ("sys-03", "checkInMode", "报到方式", "text", "card")]
    return [{"id": i, "sys_key": k, "sys_title": t, "sys_type": ty, "sys_value": v, "sys_pid": "", "sys_order": n + 1,
             "sys_memo": "", "sys_creattime": "2025-02-20T09:00:00+08:00"} for n, (i, k, t, ty, v) in enumerate(rows)]


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=1)
        f.write("\n")


def write_photo(path, p):
    from PIL import Image, ImageDraw  # only needed for photos
    hue = [(180, 200, 225), (200, 225, 200), (230, 210, 190), (215, 200, 230)][p["group"] % 4]
    img = Image.new("RGB", (120, 160), hue)
    d = ImageDraw.Draw(img)
    coat = (40, 50, 80) if p["sex"] == 1 else (120, 40, 60)
    d.ellipse((25, 105, 95, 200), fill=coat)          # shoulders
    d.rectangle((52, 88, 68, 112), fill=(235, 200, 170))  # neck
    d.ellipse((38, 35, 82, 95), fill=(240, 205, 175))     # face
    d.pieslice((36, 28, 84, 80), 180, 360, fill=(30, 30, 30))  # hair
    d.text((4, 4), "%04d" % (p["i"] + 1), fill=(60, 60, 60))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, "JPEG", quality=60, optimize=True)


def sql_text(v):
    return "NULL" if v is None else "'" + str(v).replace("\\", "\\\\").replace("'", "''") + "'"


def sql_time(rfc3339):
    return sql_text(rfc3339[:19].replace("T", " "))


def seed_sql(persons):
    c = CONGRESS
    lines = ["-- Seed rows matching demo/conference (written by make_demo_data.py).", "USE dbcongress;",
             "INSERT INTO T_Congress VALUES (%s);" % ", ".join([
                 sql_text(c["ID"]), sql_text(c["Co_TypeID"]), sql_text(c["Co_Name"]), sql_text(c["Co_Subject"]),
                 sql_text(c["Co_RoomID"]), sql_text(c["Co_Status"]), sql_time(c["Co_StartTime"]),
                 sql_time(c["Co_EndTime"]), str(c["Co_AheadTime"]), sql_time(c["Co_CheckInStartTime"]),
                 sql_time(c["Co_CheckInEndTime"]), sql_text(c["Co_CheckInType"]), sql_text(c["Co_SeatMode"]),
                 str(c["Co_AutoRun"]), str(c["Co_AutoClose"]), sql_time(c["Co_UpdateTime"]),
                 sql_time(c["Co_CreateTime"]), sql_text(c["Co_CreatorID"]), sql_text(c["Co_HostUnit"]),
                 str(c["Co_serial"]), str(c["Co_IsFile"])])]
    for a in AGENDAS:
        lines.append("INSERT INTO T_Agenda VALUES (%s);" % ", ".join([
            sql_text(a["ID"]), sql_text(a["Ag_CongressID"]), sql_text(a["Ag_Name"]), sql_text(a["Ag_RoomID"]),
            sql_text(a["Ag_Content"]), sql_time(a["Ag_StartTime"]), sql_time(a["Ag_EndTime"]), sql_text(a["Ag_Type"]),
            sql_time(a["Ag_CheckInTime"]), sql_time(a["Ag_CheckOverTime"]), str(a["Ag_Serial"]),
            sql_text(a["Ag_SeatGraph"]), sql_text(a["Ag_CheckInType"]), sql_text(a["Ag_SeatType"]),
            sql_time(a["Ag_CreateTime"]), sql_time(a["Ag_UpdateTime"]), sql_text(a["Ag_Status"]),
            sql_text(a["Ag_Remark"])]))
    lines.append("INSERT INTO T_AgendaPerson VALUES")
    rows = []
    for p in persons:
        ap = agenda_person(p)
        rows.append("(%s)" % ", ".join([
            sql_text(ap["AP_ID"]), sql_text(ap["AP_AgendaID"]), sql_text(ap["AP_StaffID"]), str(ap["AP_CardType"]),
            sql_text(ap["AP_CodeNum"]), str(ap["AP_ReportPower"]), str(ap["AP_VotePower"]), str(ap["AP_SpeakPower"]),
            str(ap["AP_FirstSpeakPower"]), str(ap["AP_CallPower"]), str(ap["AP_SearchPower"]),
            sql_text(ap["AP_Remark"]), str(ap["AP_Xpoint"]), str(ap["AP_Ypoint"]), sql_text(ap["AP_SeatArea"]),
            str(ap["AP_CheckState"]), sql_text(ap["AP_SeatID"]), "'0001-01-01 00:00:00'", "'0001-01-01 00:00:00'",
            sql_text(ap["AP_Status"]), str(ap["AP_Moderator"])]))
    lines.append(",\n".join(rows) + ";")
    return "\n".join(lines) + "\n"


def main():
    global ATTENDEES
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(root, "demo", "conference"))
    ap.add_argument("--sql", default=os.path.join(here, "seed.sql"))
    ap.add_argument("--no-photos", action="store_true")
    ap.add_argument("--attendees", type=int, default=ATTENDEES)
    args = ap.parse_args()
    ATTENDEES = args.attendees

    rng = random.Random(SEED)
    persons = people(rng)
    os.makedirs(args.out, exist_ok=True)
    write_json(os.path.join(args.out, "congress.json"), CONGRESS)
    write_json(os.path.join(args.out, "agenda.json"), AGENDAS[0])
    write_json(os.path.join(args.out, "attendees.json"), [agenda_person(p) for p in persons])
    write_json(os.path.join(args.out, "staff.json"), [staff_row(p) for p in persons])
    write_json(os.path.join(args.out, "dictionaries.json"), dictionaries())
    write_json(os.path.join(args.out, "nations.json"),
               [{"id": i, "nationname": n, "nationvalue": v} for i, n, v in NATIONS])
    write_json(os.path.join(args.out, "groups.json"),
               [{"id": "grp-%02d" % (n + 1), "gr_name": g, "gr_num": "%02d" % (n + 1), "gr_remarks": "",
                 "gr_serial": n + 1} for n, g in enumerate(GROUPS)])
    write_json(os.path.join(args.out, "categories.json"),
               [{"id": i, "ca_name": n, "ca_num": i[-2:], "ca_reportpower": 1, "ca_votepower": v, "ca_speakpower": v,
                 "ca_firstspeakpower": 0, "ca_callpower": 0, "ca_searchpower": 1, "ca_remarks": "",
                 "ca_serial": k + 1} for k, (i, n, v, _) in enumerate(CATEGORIES)])
    write_json(os.path.join(args.out, "syssets.json"), syssets())
    with open(args.sql, "w", encoding="utf-8") as f:
        f.write(seed_sql(persons))
    if not args.no_photos:
        for p in persons:
            write_photo(os.path.join(args.out, image_path(p)), p)


if __name__ == "__main__":
    main()
