/* AppID = "TODO", AppVersion = 4
   The status of a duplicate feature request. */

insert into {app.table.name(StatusEnum)}(Num, NumCode, Description) values (19, 'featureDuplicate', 'duplicitní požadavek');
