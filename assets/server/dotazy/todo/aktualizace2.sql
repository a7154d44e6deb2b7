/* AppID = "TODO", AppVersion = 2
   A note's time of writing keeps the time of day: TaskNote.Created
   becomes a date-time, its dates are kept. */

alter table TaskNote {db.column.add} OldCreated {db.type.date};
update TaskNote set OldCreated = Created;
alter table TaskNote {db.column.drop} Created;
alter table TaskNote {db.column.add} Created {db.type.datetime};
update TaskNote set Created = OldCreated;
alter table TaskNote {db.column.drop} OldCreated;
