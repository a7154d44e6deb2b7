/* AppID = "TODO", AppVersion = 1
   Notes know their task's group, so a group's notes can be read and
   deleted by it. The notes that exist get the group of their task. */

alter table TaskNote {db.column.add} GroupID {db.type.generator};
@update.column = GroupID;
@update.key = TaskID;
{db.update.lookup(TaskNote, Task)};
