-- Data of the stand-in database driver in the test installation: one table per
-- dictionary table, a column per dictionary column and the physical company.
CREATE TABLE ttadv330 (
  Refcntd INTEGER, Refcntu INTEGER, bmrg INTEGER, clan TEXT, cmod TEXT, cpac TEXT, crep TEXT, cust TEXT,
  date INTEGER, "desc" TEXT, desi TEXT, expi INTEGER, fmrg INTEGER, font INTEGER, lanl TEXT, lmrg INTEGER,
  mwhu INTEGER, nrlb INTEGER, oblf INTEGER, plen INTEGER, rele TEXT, rtim TEXT, scpt INTEGER, tmrg INTEGER,
  txtc TEXT, vers TEXT, wlen INTEGER, _compnr INTEGER);
INSERT INTO ttadv330 VALUES (0, 0, 2, '2', 'tta', 'tt', 'r0001', 'b61', 738000, 'Report one', 'desi1', 1, 3,
  2, '2', 4, 1, 7, 2, 66, 'a', '10:00', 1, 5, 'text', '6.2', 132, 0);
INSERT INTO ttadv330 VALUES (0, 0, 1, '3', 'tta', 'tt', 'r0001', 'b61', 738001, 'Report two', 'desi2', 2, 1,
  1, '3', 1, 2, 1, 1, 72, 'a', '11:00', 2, 1, 'other', '6.2', 80, 0);
INSERT INTO ttadv330 VALUES (0, 0, -5, '2', 'tta', 'tt', 'r0001', 'b61', 738002, 'Company 100', 'desi3', 1,
  0, 1, '2', 0, 1, 0, 1, 10, 'a', '12:00', 1, 0, 'c100', '6.2', 40, 100);
