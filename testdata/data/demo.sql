-- Data of the demo report for the stand-in database driver: the ten tables of
-- the report definitions (a column per dictionary column, arrays as <c>_1..<c>_n,
-- unnamed columns default to blanks and 0) and the rows of the demo report
-- 2tdB61Oa7std1slsrpt000001. scripts/demo.sh writes it into the demo's SQLite file.

CREATE TABLE ttaad110 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "bidi" INTEGER DEFAULT 0, "clan" TEXT DEFAULT '', "dsca" TEXT DEFAULT '', "dsgn" TEXT DEFAULT '', "dtfm_1" INTEGER DEFAULT 0, "dtfm_2" INTEGER DEFAULT 0, "dtfm_3" INTEGER DEFAULT 0, "dtfm_4" INTEGER DEFAULT 0, "dtsp" TEXT DEFAULT '', "tmsp" TEXT DEFAULT '', "tsgn" TEXT DEFAULT '', "zssloc" TEXT DEFAULT '', "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv111 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "cpac" TEXT DEFAULT '', "cudf" TEXT DEFAULT '', "cust" TEXT DEFAULT '', "domc" INTEGER DEFAULT 0, "dsca" TEXT DEFAULT '', "newv" INTEGER DEFAULT 0, "pacc" TEXT DEFAULT '', "redf" TEXT DEFAULT '', "rele" TEXT DEFAULT '', "stat" INTEGER DEFAULT 0, "tcus_1" TEXT DEFAULT '', "tcus_2" TEXT DEFAULT '', "tcus_3" TEXT DEFAULT '', "tcus_4" TEXT DEFAULT '', "tcus_5" TEXT DEFAULT '', "tcus_6" TEXT DEFAULT '', "tcus_7" TEXT DEFAULT '', "tcus_8" TEXT DEFAULT '', "tcus_9" TEXT DEFAULT '', "tcus_10" TEXT DEFAULT '', "tcus_11" TEXT DEFAULT '', "tcus_12" TEXT DEFAULT '', "tcus_13" TEXT DEFAULT '', "tcus_14" TEXT DEFAULT '', "tcus_15" TEXT DEFAULT '', "tcus_16" TEXT DEFAULT '', "tcus_17" TEXT DEFAULT '', "tcus_18" TEXT DEFAULT '', "tcus_19" TEXT DEFAULT '', "tcus_20" TEXT DEFAULT '', "tcus_21" TEXT DEFAULT '', "tcus_22" TEXT DEFAULT '', "tcus_23" TEXT DEFAULT '', "tcus_24" TEXT DEFAULT '', "tcus_25" TEXT DEFAULT '', "tcus_26" TEXT DEFAULT '', "tcus_27" TEXT DEFAULT '', "tcus_28" TEXT DEFAULT '', "tcus_29" TEXT DEFAULT '', "tcus_30" TEXT DEFAULT '', "tcus_31" TEXT DEFAULT '', "tcus_32" TEXT DEFAULT '', "tcus_33" TEXT DEFAULT '', "tcus_34" TEXT DEFAULT '', "tcus_35" TEXT DEFAULT '', "tcus_36" TEXT DEFAULT '', "tcus_37" TEXT DEFAULT '', "tcus_38" TEXT DEFAULT '', "tcus_39" TEXT DEFAULT '', "tcus_40" TEXT DEFAULT '', "tdep" INTEGER DEFAULT 0, "trel_1" TEXT DEFAULT '', "trel_2" TEXT DEFAULT '', "trel_3" TEXT DEFAULT '', "trel_4" TEXT DEFAULT '', "trel_5" TEXT DEFAULT '', "trel_6" TEXT DEFAULT '', "trel_7" TEXT DEFAULT '', "trel_8" TEXT DEFAULT '', "trel_9" TEXT DEFAULT '', "trel_10" TEXT DEFAULT '', "trel_11" TEXT DEFAULT '', "trel_12" TEXT DEFAULT '', "trel_13" TEXT DEFAULT '', "trel_14" TEXT DEFAULT '', "trel_15" TEXT DEFAULT '', "trel_16" TEXT DEFAULT '', "trel_17" TEXT DEFAULT '', "trel_18" TEXT DEFAULT '', "trel_19" TEXT DEFAULT '', "trel_20" TEXT DEFAULT '', "trel_21" TEXT DEFAULT '', "trel_22" TEXT DEFAULT '', "trel_23" TEXT DEFAULT '', "trel_24" TEXT DEFAULT '', "trel_25" TEXT DEFAULT '', "trel_26" TEXT DEFAULT '', "trel_27" TEXT DEFAULT '', "trel_28" TEXT DEFAULT '', "trel_29" TEXT DEFAULT '', "trel_30" TEXT DEFAULT '', "trel_31" TEXT DEFAULT '', "trel_32" TEXT DEFAULT '', "trel_33" TEXT DEFAULT '', "trel_34" TEXT DEFAULT '', "trel_35" TEXT DEFAULT '', "trel_36" TEXT DEFAULT '', "trel_37" TEXT DEFAULT '', "trel_38" TEXT DEFAULT '', "trel_39" TEXT DEFAULT '', "trel_40" TEXT DEFAULT '', "tver_1" TEXT DEFAULT '', "tver_2" TEXT DEFAULT '', "tver_3" TEXT DEFAULT '', "tver_4" TEXT DEFAULT '', "tver_5" TEXT DEFAULT '', "tver_6" TEXT DEFAULT '', "tver_7" TEXT DEFAULT '', "tver_8" TEXT DEFAULT '', "tver_9" TEXT DEFAULT '', "tver_10" TEXT DEFAULT '', "tver_11" TEXT DEFAULT '', "tver_12" TEXT DEFAULT '', "tver_13" TEXT DEFAULT '', "tver_14" TEXT DEFAULT '', "tver_15" TEXT DEFAULT '', "tver_16" TEXT DEFAULT '', "tver_17" TEXT DEFAULT '', "tver_18" TEXT DEFAULT '', "tver_19" TEXT DEFAULT '', "tver_20" TEXT DEFAULT '', "tver_21" TEXT DEFAULT '', "tver_22" TEXT DEFAULT '', "tver_23" TEXT DEFAULT '', "tver_24" TEXT DEFAULT '', "tver_25" TEXT DEFAULT '', "tver_26" TEXT DEFAULT '', "tver_27" TEXT DEFAULT '', "tver_28" TEXT DEFAULT '', "tver_29" TEXT DEFAULT '', "tver_30" TEXT DEFAULT '', "tver_31" TEXT DEFAULT '', "tver_32" TEXT DEFAULT '', "tver_33" TEXT DEFAULT '', "tver_34" TEXT DEFAULT '', "tver_35" TEXT DEFAULT '', "tver_36" TEXT DEFAULT '', "tver_37" TEXT DEFAULT '', "tver_38" TEXT DEFAULT '', "tver_39" TEXT DEFAULT '', "tver_40" TEXT DEFAULT '', "vedf" TEXT DEFAULT '', "vers" TEXT DEFAULT '', "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv140 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "clab" TEXT DEFAULT '', "clan" TEXT DEFAULT '', "cpac" TEXT DEFAULT '', "cust" TEXT DEFAULT '', "desc" TEXT DEFAULT '', "expi" INTEGER DEFAULT 0, "leng" INTEGER DEFAULT 0, "lhgt" INTEGER DEFAULT 0, "rele" TEXT DEFAULT '', "seak" TEXT DEFAULT '', "vers" TEXT DEFAULT '', "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv330 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "bmrg" INTEGER DEFAULT 0, "clan" TEXT DEFAULT '', "cmod" TEXT DEFAULT '', "cpac" TEXT DEFAULT '', "crep" TEXT DEFAULT '', "cust" TEXT DEFAULT '', "date" INTEGER DEFAULT 0, "desc" TEXT DEFAULT '', "desi" TEXT DEFAULT '', "expi" INTEGER DEFAULT 0, "fmrg" INTEGER DEFAULT 0, "font" INTEGER DEFAULT 0, "lanl" TEXT DEFAULT '', "lmrg" INTEGER DEFAULT 0, "mwhu" INTEGER DEFAULT 0, "nrlb" INTEGER DEFAULT 0, "oblf" INTEGER DEFAULT 0, "plen" INTEGER DEFAULT 0, "rele" TEXT DEFAULT '', "rtim" TEXT DEFAULT '', "scpt" INTEGER DEFAULT 0, "tmrg" INTEGER DEFAULT 0, "txtc" TEXT DEFAULT '', "vers" TEXT DEFAULT '', "wlen" INTEGER DEFAULT 0, "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv331 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "clan" TEXT DEFAULT '', "cmod" TEXT DEFAULT '', "cols" INTEGER DEFAULT 0, "cpac" TEXT DEFAULT '', "crep" TEXT DEFAULT '', "cust" TEXT DEFAULT '', "fldn" TEXT DEFAULT '', "font" INTEGER DEFAULT 0, "layt" INTEGER DEFAULT 0, "mcol" INTEGER DEFAULT 0, "need" INTEGER DEFAULT 0, "outc" TEXT DEFAULT '', "page" INTEGER DEFAULT 0, "rele" TEXT DEFAULT '', "rows" INTEGER DEFAULT 0, "rseq" INTEGER DEFAULT 0, "vers" TEXT DEFAULT '', "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv332 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "cdom" TEXT DEFAULT '', "cmod" TEXT DEFAULT '', "cpac" TEXT DEFAULT '', "crep" TEXT DEFAULT '', "cust" TEXT DEFAULT '', "dept" INTEGER DEFAULT 0, "fldn" TEXT DEFAULT '', "pacd" TEXT DEFAULT '', "rele" TEXT DEFAULT '', "srtm" INTEGER DEFAULT 0, "srto" INTEGER DEFAULT 0, "vers" TEXT DEFAULT '', "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv333 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "adjr" INTEGER DEFAULT 0, "cfbo" INTEGER DEFAULT 0, "cfre" INTEGER DEFAULT 0, "cful" INTEGER DEFAULT 0, "clab" TEXT DEFAULT '', "clan" TEXT DEFAULT '', "cmod" TEXT DEFAULT '', "colr" INTEGER DEFAULT 0, "cpac" TEXT DEFAULT '', "crep" TEXT DEFAULT '', "cust" TEXT DEFAULT '', "ficf" INTEGER DEFAULT 0, "fldn" TEXT DEFAULT '', "layt" INTEGER DEFAULT 0, "lhgt" INTEGER DEFAULT 0, "mult" INTEGER DEFAULT 0, "plen" INTEGER DEFAULT 0, "rele" TEXT DEFAULT '', "rseq" INTEGER DEFAULT 0, "sequ" INTEGER DEFAULT 0, "spec" INTEGER DEFAULT 0, "vers" TEXT DEFAULT '', "xpos" INTEGER DEFAULT 0, "ypos" INTEGER DEFAULT 0, "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv334 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "adju" INTEGER DEFAULT 0, "agge" TEXT DEFAULT '', "aggf" INTEGER DEFAULT 0, "bc" INTEGER DEFAULT 0, "cdom" TEXT DEFAULT '', "cfbo" INTEGER DEFAULT 0, "cfre" INTEGER DEFAULT 0, "cful" INTEGER DEFAULT 0, "clan" TEXT DEFAULT '', "cmod" TEXT DEFAULT '', "colr" INTEGER DEFAULT 0, "cpac" TEXT DEFAULT '', "crep" TEXT DEFAULT '', "cust" TEXT DEFAULT '', "dcex" TEXT DEFAULT '', "difo" TEXT DEFAULT '', "fldn" TEXT DEFAULT '', "layt" INTEGER DEFAULT 0, "link" INTEGER DEFAULT 0, "pacd" TEXT DEFAULT '', "pcon" TEXT DEFAULT '', "pexp" TEXT DEFAULT '', "pf" INTEGER DEFAULT 0, "plen" INTEGER DEFAULT 0, "rele" TEXT DEFAULT '', "rseq" INTEGER DEFAULT 0, "sequ" INTEGER DEFAULT 0, "sfld" TEXT DEFAULT '', "supp" INTEGER DEFAULT 0, "tmax" INTEGER DEFAULT 0, "tmin" INTEGER DEFAULT 0, "vers" TEXT DEFAULT '', "xpos" INTEGER DEFAULT 0, "ypos" INTEGER DEFAULT 0, "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv335 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "clan" TEXT DEFAULT '', "cmod" TEXT DEFAULT '', "cpac" TEXT DEFAULT '', "crep" TEXT DEFAULT '', "cust" TEXT DEFAULT '', "fldn" TEXT DEFAULT '', "layo" TEXT DEFAULT '', "layt" INTEGER DEFAULT 0, "rele" TEXT DEFAULT '', "rseq" INTEGER DEFAULT 0, "sequ" INTEGER DEFAULT 0, "vers" TEXT DEFAULT '', "_compnr" INTEGER DEFAULT 0);
CREATE TABLE ttadv341 ("Refcntd" INTEGER DEFAULT 0, "Refcntu" INTEGER DEFAULT 0, "dumm" INTEGER DEFAULT 0, "upre" INTEGER DEFAULT 0, "_compnr" INTEGER DEFAULT 0);

-- The language and the package VRC with its release tree.
INSERT INTO ttaad110 (clan, bidi) VALUES ('2', 0);
INSERT INTO ttadv111 (cpac, vers, rele, cust, tdep, tver_1, trel_1, tcus_1, tver_2, trel_2, tcus_2, tver_3, trel_3, tcus_3)
  VALUES ('td', 'B61O', 'a7', 'std1', 3, 'B61O', 'a7', 'std1', 'B61O', 'a7', '    ', 'B61 ', '  ', '    ');
INSERT INTO ttadv341 (dumm, upre) VALUES (1, 0);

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

-- Specials of every kind in the header, a label found along the release tree
-- (three variants; position 2 of the tree wins) and a suppressed value.
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 2, 1, 10, 1, 20);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 3, 2, 31, 1, 3);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 4, 3, 35, 1, 10);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 5, 4, 46, 1, 5);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 6, 5, 52, 1, 4);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, '', 1, 7, 7, 57, 1, 30);
INSERT INTO ttadv333 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, spec, xpos, ypos, plen, clab, lhgt, adjr)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 3, 1, 8, 1, 1, 12, 'lbamnt', 1, 3);
INSERT INTO ttadv140 (clan, cpac, clab, lhgt, leng, vers, rele, cust, "desc", expi)
  VALUES ('2', 'td', 'lbamnt', 1, 12, 'B61 ', '  ', '    ', 'Amount', 2);
INSERT INTO ttadv140 (clan, cpac, clab, lhgt, leng, vers, rele, cust, "desc", expi)
  VALUES ('2', 'td', 'lbamnt', 1, 12, 'B61O', 'a7', '    ', 'Net amount', 2);
INSERT INTO ttadv140 (clan, cpac, clab, lhgt, leng, vers, rele, cust, "desc", expi)
  VALUES ('2', 'td', 'lbamnt', 1, 20, 'B61O', 'a7', 'std1', 'Net amount in euro', 2);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, supp, sfld)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 3, 1, 'cust', 20, 2, 10, 1, 'cust');
