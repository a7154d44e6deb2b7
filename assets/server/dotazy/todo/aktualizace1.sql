/* AppID = "TODO", AppVersion = 1
   Notes know their task's group, so a group's notes can be read and
   deleted by it. The notes that exist get the group of their task. */

alter table TaskNote add GroupID {db.type.generator};
update TaskNote set GroupID = (select t.GroupID from Task t where t.TaskID = TaskNote.TaskID);
