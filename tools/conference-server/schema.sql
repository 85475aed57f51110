-- The dbcongress schema the station reads in server role. The station reads
-- T_Congress and T_Agenda by column position, so the column order here is
-- part of the interface. Seed rows for the demo data set are in seed.sql.
CREATE DATABASE IF NOT EXISTS dbcongress CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
USE dbcongress;

CREATE TABLE IF NOT EXISTS T_Congress (
  Co_ID VARCHAR(64) NOT NULL PRIMARY KEY,
  Co_TypeID VARCHAR(64),
  Co_Name VARCHAR(255),
  Co_Subject VARCHAR(1024),
  Co_RoomID VARCHAR(64),
  Co_Status VARCHAR(16),
  Co_StartTime DATETIME,
  Co_EndTime DATETIME,
  Co_AheadTime INT,
  Co_CheckInStartTime DATETIME,
  Co_CheckInEndTime DATETIME,
  Co_CheckInType VARCHAR(16),
  Co_SeatMode VARCHAR(16),
  Co_AutoRun INT,
  Co_AutoClose INT,
  Co_UpdateTime DATETIME,
  Co_CreateTime DATETIME,
  Co_CreatorID VARCHAR(64),
  Co_HostUnit VARCHAR(255),
  Co_Serial INT,
  Co_IsFile INT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS T_Agenda (
  Ag_ID VARCHAR(64) NOT NULL PRIMARY KEY,
  Ag_CongressID VARCHAR(64),
  Ag_Name VARCHAR(255),
  Ag_RoomID VARCHAR(64),
  Ag_Content TEXT,
  Ag_StartTime DATETIME,
  Ag_EndTime DATETIME,
  Ag_Type VARCHAR(16),
  Ag_CheckInTime DATETIME,
  Ag_CheckOverTime DATETIME,
  Ag_Serial INT,
  Ag_SeatGraph TEXT,
  Ag_CheckInType VARCHAR(16),
  Ag_SeatType VARCHAR(16),
  Ag_CreateTime DATETIME,
  Ag_UpdateTime DATETIME,
  Ag_Status VARCHAR(16),
  Ag_Remark VARCHAR(1024),
  KEY idx_agenda_congress (Ag_CongressID, Ag_Serial)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS T_AgendaPerson (
  AP_ID VARCHAR(64) NOT NULL PRIMARY KEY,
  AP_AgendaID VARCHAR(64),
  AP_StaffID VARCHAR(64),
  AP_CardType INT,
  AP_CodeNum VARCHAR(64),
  AP_ReportPower INT,
  AP_VotePower INT,
  AP_SpeakPower INT,
  AP_FirstSpeakPower INT,
  AP_CallPower INT,
  AP_SearchPower INT,
  AP_Remark VARCHAR(1024),
  AP_Xpoint INT,
  AP_Ypoint INT,
  AP_SeatArea VARCHAR(64),
  AP_CheckState INT,
  AP_SeatID VARCHAR(64),
  AP_CheckInTime DATETIME,
  AP_CheckOutTime DATETIME,
  AP_Status VARCHAR(16),
  AP_Moderator INT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
