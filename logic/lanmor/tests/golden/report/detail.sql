-- One detail layout: two text segments on rows 1 and 2 (the second in
-- character format 1) and one print expression on row 1, column 10.
INSERT INTO ttadv330 (clan, cpac, vers, rele, cust, cmod, crep, "desc", lanl, scpt, wlen, font, oblf, bmrg, tmrg, fmrg, lmrg)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 'Sales by customer', ' ', 0, 80, 0, 0, 2, 2, 0, 2);
INSERT INTO ttadv332 (cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm)
  VALUES ('td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 1, 'qty', 'rp', 'qty', 0, 1);
INSERT INTO ttadv331 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, outc, mcol, page, rows, need, cols, font)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, '', 1, 0, 2, 0, 80, 0);
INSERT INTO ttadv334 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, pexp, xpos, ypos, plen)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 1, 'qty', 10, 1, 8);
INSERT INTO ttadv335 (clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ, layo)
  VALUES ('2', 'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001', 4, '', 1, 1,
          X'0101068B416D6F756E740205058C546F74616CFF');
