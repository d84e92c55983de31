-- A report in a language written right to left (language 9), generated in the
-- right-to-left locale of the test installation (he, the set CP1255). Texts are
-- Hebrew in the internal form. The header layout holds the description (centred)
-- and the company name on row 1, a text and a label (aligned right, as labels
-- are in such a report) on row 2, and on row 3 two labels named after table
-- columns: tdsls040.city, whose domain is centred ("a c" in the dictionary), and
-- tdsls040.stat, an enumerate without an alignment letter (right again). The
-- detail layout prints the multibyte field name (domain rpmbname, "a r") and
-- city (rpmbcity, "a c") in their domains' display formats, then name again
-- right-adjusted by the print expression.
INSERT INTO ttaad110 (clan, bidi) VALUES ('9', 1);
INSERT INTO ttadv330 (clan, cpac, vers, rele, cust, cmod, crep, "desc", lanl, scpt, wlen, bmrg, tmrg, fmrg, lmrg, font, oblf, nrlb)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', X'9B3021E39B3021E59B3021E7', ' ', 0, 80, 2, 2, 0, 2, 0, 0, 0);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 1, 'name', 'rp', 'mbname', 0, 1);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, 'city', 'rp', 'mbcity', 0, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, '', 1, 0, 3, 0, 80, 0);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, '', 1, 0, 1, 0, 80, 0);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 1, 7, 30, 1, 20);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 2, 1, 1, 1, 20);
INSERT INTO ttadv335 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, layo)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 1, X'0201198B9B3021F99B3021ED209B3021EC9B3021F79B3021E59B3021E7FF');
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen, clab, lhgt, adjr)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 3, 8, 40, 2, 10, 'lbamnt', 1, 0);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen, clab, lhgt, adjr, mult)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 4, 8, 1, 3, 10, 'tdsls040.city', 1, 0, 1);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen, clab, lhgt, adjr, mult)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 5, 8, 20, 3, 10, 'tdsls040.stat', 1, 0, 1);
INSERT INTO ttadv140 (clan, cpac, clab, lhgt, leng, vers, rele, cust, "desc", expi)
  VALUES ('9', 'td', 'lbamnt', 1, 10, 'B61 ', '  ', '    ', X'9B3021F19B3021EB9B3021E59B3021ED', 2);
INSERT INTO ttadv140 (clan, cpac, clab, lhgt, leng, vers, rele, cust, "desc", expi)
  VALUES ('9', 'td', 'tdsls040.city', 1, 10, 'B61 ', '  ', '    ', X'9B3021F29B3021E99B3021F8', 2);
INSERT INTO ttadv140 (clan, cpac, clab, lhgt, leng, vers, rele, cust, "desc", expi)
  VALUES ('9', 'td', 'tdsls040.stat', 1, 10, 'B61 ', '  ', '    ', X'9B3021EE9B3021F69B3021E1', 2);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, link)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 1, 'name', 1, 1, 20, 1);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, link)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 2, 'city', 25, 1, 20, 1);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, adju)
  VALUES ('9', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 3, 'name', 50, 1, 20, 3);
INSERT INTO ttadv341 (dumm, upre) VALUES (1, 0);
