-- Layouts of all seven types: a sorted input field with before.field and
-- after.field layouts, a header with a page-number special, two detail layouts
-- (numbers 1 and 3; the first with an output condition, the second on a new
-- page, in two columns, printing on its second line only), a footer in its own
-- print font, a total and a count.
INSERT INTO ttadv330 (clan, cpac, vers, rele, cust, cmod, crep, "desc", lanl, scpt, wlen, bmrg, tmrg, fmrg, lmrg, font, oblf, nrlb)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 'All layout types', ' ', 0, 80, 2, 2, 0, 2, 1, 0, 0);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 1, 'cust', 'rp', 'code', 0, 2);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, 'amnt', 'rp', 'amnt', 0, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 1, '', 1, '', 1, 0, 1, 0, 80, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, '', 1, 0, 1, 0, 100, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 3, 'cust', 1, '', 1, 0, 1, 0, 80, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 'amnt > 0', 1, 0, 1, 0, 80, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 3, '', 2, 1, 2, 1, 80, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 5, 'cust', 1, '', 1, 0, 1, 0, 80, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 6, '', 1, '', 1, 0, 2, 0, 80, 3);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 7, '', 1, '', 1, 0, 1, 0, 80, 1);
-- Text rows: "Start", "Head", "Line2" on row 2 at column 5, "Foot".
INSERT INTO ttadv335 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, layo)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 1, '', 1, 1, X'0101058B5374617274FF');
INSERT INTO ttadv335 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, layo)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 1, X'0101048B48656164FF');
INSERT INTO ttadv335 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, layo)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 3, 1, X'0205058B4C696E6532FF');
INSERT INTO ttadv335 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, layo)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 6, '', 1, 1, X'0101048B466F6F74FF');
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 1, 6, 90, 1, 4);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 3, 'cust', 1, 1, 'cust', 1, 1, 10);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 1, 'amnt', 20, 1, 10);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 5, 'cust', 1, 1, 'amnt', 20, 1, 12, 2);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, pf)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 6, '', 1, 1, 'amnt', 1, 2, 8, 2);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 7, '', 1, 1, 'amnt', 1, 1, 5, 1);
