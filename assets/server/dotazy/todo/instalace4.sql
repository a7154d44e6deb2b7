/* AppID = "TODO", AppVersion = 4
   The todo application: task groups, their tasks and the notes of the tasks,
   and the four enumerations the task fields refer to. */

type.userID = "{db.type.integer}";

create table TaskGroup (
  GroupID {db.type.generator} not null primary key,
  Description {db.type.string(40)},
  NumSeed {db.type.integer},
  Modified {db.type.datetime}
);

create table Task (
  TaskID {db.type.generator} not null primary key,
  GroupID {db.type.generator},
  Num {db.type.integer},
  Module {db.type.string(40)},
  Created {db.type.datetime},
  Resolved {db.type.datetime},
  Closed {db.type.datetime},
  Notes {db.type.memo},
  Priority {db.type.integer},
  Category {db.type.integer},
  Status {db.type.integer},
  Activity {db.type.integer},
  Milestone {db.type.date},
  ReporterID {type.userID},
  SolverID {type.userID}
);

create table TaskNote (
  NoteID {db.type.generator} not null primary key,
  TaskID {db.type.generator},
  GroupID {db.type.generator},
  Created {db.type.datetime},
  Notes {db.type.memo},
  ReporterID {type.userID}
);

create table {app.table.name(PriorityEnum)} (
  Num {db.type.integer} not null primary key,
  NumCode {db.type.string(40)},
  Description {db.type.string(40)}
);

create index Task_1 on Task (Num);
create index Task_2 on Task (GroupID);
create index TaskNote_1 on TaskNote (GroupID);

@insert = "insert into {app.table.name(PriorityEnum)}(Num, NumCode, Description) values";
{@insert} (1, 'highFix', 'musí se vyøešit !!');
{@insert} (2, 'mediumFix', 'musí se vyøešit !');
{@insert} (3, 'lowFix', 'musí se vyøešit');
{@insert} (4, 'highWhenIdle', 'až bude èas !!');
{@insert} (5, 'mediumWhenIdle', 'až bude èas !');
{@insert} (6, 'lowWhenIdle', 'až bude èas');
{@insert} (7, 'dontFix', 'neøešit');

create table {app.table.name(CategoryEnum)} (
  Num {db.type.integer} not null primary key,
  NumCode {db.type.string(40)},
  Description {db.type.string(40)}
);

@insert = "insert into {app.table.name(CategoryEnum)}(Num, NumCode, Description) values";
{@insert} (1, 'bug', 'chyba');
{@insert} (2, 'task', 'úkol');
{@insert} (3, 'feature', 'námìt');
{@insert} (4, 'question', 'otázka');
{@insert} (5, 'event', 'událost');

create table {app.table.name(StatusEnum)} (
  Num {db.type.integer} not null primary key,
  NumCode {db.type.string(40)},
  Description {db.type.string(40)}
);

@insert = "insert into {app.table.name(StatusEnum)}(Num, NumCode, Description) values";
{@insert} (1, 'active', 'aktivní');
{@insert} (2, 'bugFixed', 'opraveno');
{@insert} (3, 'bugNoReproduce', 'neopakovatelné');
{@insert} (4, 'bugDuplicate', 'duplicitní');
{@insert} (5, 'bugPostponed', 'odloženo');
{@insert} (6, 'bugWontFix', 'nebude se opravovat');
{@insert} (7, 'bugNotBug', 'vlastnost není chyba');
{@insert} (8, 'taskFixed', 'splnìno');
{@insert} (9, 'taskDuplicate', 'duplicitní');
{@insert} (10, 'taskWontFix', 'nebude se dìlat');
{@insert} (11, 'taskAlreadyImplemented', 'už je to hotové');
{@insert} (12, 'featureImplemented', 'implementováno');
{@insert} (13, 'featureWontImplement', 'nebude se implementovat');
{@insert} (14, 'featureAlreadyImplemented', 'už implementováno');
{@insert} (15, 'questionResponded', 'zodpovìzena');
{@insert} (16, 'questionWontRespond', 'nebude se reagovat');
{@insert} (17, 'questionSPAM', 'šum');
{@insert} (18, 'questionWaitingForInfo', 'je tøeba více informací');
{@insert} (19, 'featureDuplicate', 'duplicitní požadavek');

create table {app.table.name(ActivityEnum)} (
  Num {db.type.integer} not null primary key,
  NumCode {db.type.string(40)},
  Description {db.type.string(40)}
);

@insert = "insert into {app.table.name(ActivityEnum)}(Num, NumCode, Description) values";
{@insert} (1, 'notStarted', 'èeká');
{@insert} (2, 'scheduledDevelopment', 'plánovaná výroba');
{@insert} (3, 'developing', 've výrobì');
{@insert} (4, 'scheduledTesting', 'plánované testování');
{@insert} (5, 'testing', 'v testování');
{@insert} (6, 'complete', 'hotovo');
{@insert} (7, 'closed', 'uzavøeno');
{@insert} (8, 'deleted', 'smazáno');
