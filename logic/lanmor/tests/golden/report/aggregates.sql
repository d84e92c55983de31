-- Aggregates of all six kinds with their group resets and conditions: a report
-- sorted by customer; the detail layout prints the amount and the running
-- subtotal of the quantity; the after.field layout of the customer prints the
-- minimum of the positive amounts (printed only when not 0), the maximum and
-- the average, and on its second line an amount in percent of 500 totalled in
-- a percentage format, beside a text; the after.report layout prints the count
-- of the amounts above 100 and the grand total (printed only when positive).
INSERT INTO ttadv330 (clan, cpac, vers, rele, cust, cmod, crep, "desc", lanl, scpt, wlen, bmrg, tmrg, fmrg, lmrg, font, oblf, nrlb)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 'Aggregates by customer', ' ', 0, 80, 2, 2, 0, 2, 0, 0, 0);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 1, 'cust', 'rp', 'code', 0, 2);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 2, 'amnt', 'rp', 'amnt', 0, 1);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 3, 'qty', 'rp', 'qty', 0, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, '', 1, 0, 1, 0, 80, 0);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 5, 'cust', 1, '', 1, 0, 2, 0, 80, 0);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 7, '', 1, '', 1, 0, 1, 0, 80, 0);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 1, 'amnt', 1, 1, 10);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 2, 'qty', 20, 1, 6, 3);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf, agge, pcon)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 5, 'cust', 1, 1, 'amnt', 1, 1, 10, 4, '$$ > 0', '$$ <> 0');
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 5, 'cust', 1, 2, 'amnt', 15, 1, 10, 5);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 5, 'cust', 1, 3, 'qty', 30, 1, 8, 6);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf, pacd, cdom, difo)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 5, 'cust', 1, 4, 'amnt * 100 / 500', 1, 2, 8, 2, 'rp', 'rate', '%6.2f%%');
INSERT INTO ttadv335 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, layo)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 5, 'cust', 1, 1, X'0214068B6F6620353030FF');
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf, agge)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 7, '', 1, 1, 'amnt', 1, 1, 5, 1, 'amnt > 100');
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen, aggf, pcon)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 7, '', 1, 2, 'amnt', 10, 1, 12, 2, '$$ > 0');
INSERT INTO ttadv341 (dumm, upre) VALUES (1, 0);
