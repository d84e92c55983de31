-- A report of language 2 linked to language 9: its layouts are read in language
-- 9, its description and labels in language 2. A header layout holds a text, the
-- centred description, two specials at one position (read in the order company
-- number, page number), a two-line centred label and a date special.
INSERT INTO ttadv330 (clan, cpac, vers, rele, cust, cmod, crep, "desc", lanl, scpt, wlen, bmrg, tmrg, fmrg, lmrg)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 'Linked report', '9', 0, 80, 2, 2, 0, 2);
INSERT INTO ttadv330 (clan, cpac, vers, rele, cust, cmod, crep, "desc", lanl, scpt, wlen, bmrg, tmrg, fmrg, lmrg)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 'Other language', ' ', 0, 80, 2, 2, 0, 2);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 1, 'qty', 'rp', 'qty', 0, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, '', 1, 0, 3, 0, 80);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, '', 1, 0, 9, 0, 80);
INSERT INTO ttadv335 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, layo)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 1, X'0101038B5270740314038B656E64FF');
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 1, 7, 1, 1, 40);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 2, 2, 50, 1, 3);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 3, 6, 50, 1, 4);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen, clab, lhgt, adjr, ficf)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 4, 8, 1, 2, 12, 'lbtot', 2, 4, 0);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 5, 3, 30, 2, 8);
INSERT INTO ttadv140 (clan, cpac, clab, lhgt, leng, vers, rele, cust, "desc", expi)
  VALUES ('2', 'td', 'lbtot', 2, 12, 'B61 ', '  ', '    ', 'Grand%Total', 2);
INSERT INTO ttadv140 (clan, cpac, clab, lhgt, leng, vers, rele, cust, "desc", expi)
  VALUES ('9', 'td', 'lbtot', 2, 12, 'B61 ', '  ', '    ', 'Wrong language', 2);
INSERT INTO ttadv341 (dumm, upre) VALUES (1, 0);
