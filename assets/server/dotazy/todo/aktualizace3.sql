/* AppID = "TODO", AppVersion = 3
   Indexes for the task numbers and for reading a group's tasks and notes. */

create index Task_1 on Task (Num);
create index Task_2 on Task (GroupID);
create index TaskNote_1 on TaskNote (GroupID);
