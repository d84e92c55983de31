// Query processor: the node codes of the operator table, each with its name,
// flags and trace text, in one list. The same numbers are the kinds of operands,
// the operators of conditions and the tag bytes of the db-view messages, so they
// are fixed values. The enum here and the table of qp_oper.cpp are generated from
// the list; a code without a trace text has nullptr. This header stands alone (no
// includes), so that the stand-in driver's test can compare its own copy of the
// tags with it.
#pragma once

// Flags of an entry.
enum { OPF_OPER = 0x01, OPF_OPND = 0x02, OPF_WHERE = 0x08, OPF_HAVING = 0x10 };

// X(code, name, flags, trace text), in code order.
#define QP_OPERS(X)                                               \
  X(1, QpEQ, 0x19, "=")                                           \
  X(2, QpNE, 0x19, "<>")                                          \
  X(3, QpGT, 0x19, ">")                                           \
  X(4, QpGE, 0x19, ">=")                                          \
  X(5, QpLT, 0x19, "<")                                           \
  X(6, QpLE, 0x19, "<=")                                          \
  X(7, QpHashGT, 0x19, "#>")                                      \
  X(8, QpHashGE, 0x19, "#>=")                                     \
  X(9, QpHashLT, 0x19, "#<")                                      \
  X(10, QpHashLE, 0x19, "#<=")                                    \
  X(11, QpLike, 0x19, "LIKE")                                     \
  X(12, QpNotLike, 0x19, "NOT LIKE")                              \
  X(13, QpIn, 0x19, "IN")                                         \
  X(14, QpNotIn, 0x19, "NOT IN")                                  \
  X(15, QpExists, 0x09, "EXISTS")                                 \
  X(16, QpNotExists, 0x09, "NOT EXISTS")                          \
  X(17, QpBetween, 0x19, "BETWEEN")                               \
  X(18, QpChkFilled, 0x19, "ChkFilled")                           \
  X(20, QpNotBetween, 0x19, "NOT BETWEEN")                        \
  X(21, QpInrange, 0x19, "INRANGE")                               \
  X(22, QpNotInrange, 0x19, "NOT_INRANGE")                        \
  X(23, QpRefSkip, 0x09, "REF (skip)")                            \
  X(24, QpRefClear, 0x09, "REF (clear)")                          \
  X(25, QpRefSetunref, 0x09, "REF (setunref)")                    \
  X(26, QpRefClrunref, 0x09, "REF (clrunref)")                    \
  X(27, QpDBView, 0x01, "DBView")                                 \
  X(28, QpCompnr, 0x09, "Compnr")                                 \
  X(29, QpcSubQueryExpr, 0x09, "QpcSubQueryExpr")                 \
  X(30, QpCompnrChk, 0x09, "CompnrChk")                           \
  X(31, QpSearch, 0x09, "Search")                                 \
  X(32, QpEndQ, 0x1a, "EndQ")                                     \
  X(33, QpString, 0x1a, "QpString")                               \
  X(34, QpLong, 0x1a, "QpLong")                                   \
  X(35, QpDouble, 0x1a, "QpDouble")                               \
  X(36, QpSet, 0x1a, "QpSet")                                     \
  X(37, QpSubexpr, 0x1a, "QpSubexpr")                             \
  X(38, QpNullValue, 0x09, "QpNullValue")                         \
  X(39, QpsSubQueryExpr, 0x09, "QpsSubQueryExpr")                 \
  X(40, QpcCol, 0x0a, "QpcCol")                                   \
  X(41, QpcSelPart, 0x12, "QpcSelPart")                           \
  X(42, QpcHaving, 0x12, "QpcHaving")                             \
  X(43, QpcHostvar, 0x1a, "QpcHostvar")                           \
  X(44, QpEnum, 0x1a, "QpEnum")                                   \
  X(45, QpcRefTable, 0x0a, "QpcRefTable")                         \
  X(46, QpcCompnrTbl, 0x0a, "QpcCompnrTbl")                       \
  X(47, QpCompnrOper, 0x0a, "QpCompnrOper")                       \
  X(48, QpcSubquery, 0x0a, "QpcSubquery")                         \
  X(49, QpcCombCol, 0x1a, "QpcCombCol")                           \
  X(50, QpcCombined, 0x1a, "QpcCombined")                         \
  X(51, QpcDbView, 0x02, "QpcDbView")                             \
  X(52, QpcSubqView, 0x02, "QpcSubqView")                         \
  X(60, QpCode60, 0x0a, nullptr)                                  \
  X(62, QpCode62, 0x12, nullptr)                                  \
  X(64, QpCode64, 0x0a, nullptr)                                  \
  X(65, QpCode65, 0x0a, nullptr)                                  \
  X(66, QpCode66, 0x1a, nullptr)                                  \
  X(70, QpCode70, 0x01, nullptr)                                  \
  X(71, QpTblView, 0x01, "TblView")                               \
  X(73, QpDbSrch, 0x01, "DbSrch")                                 \
  X(74, QpBindVar, 0x01, "BindVar")                               \
  X(75, QpsCompnrTbl, 0x0a, "QpsCompnrTbl")                       \
  X(76, QpsSubqView, 0x02, "QpsSubqView")                         \
  X(77, QpsFillChk, 0x02, "QpsFillChk")                           \
  X(78, QpsFixSet, 0x02, "QpsFixSet")                             \
  X(79, QpsPermCheck, 0x09, "QpsPermCheck")                       \
  X(80, QpsPermOper, 0x02, "QpsPermOper")                         \
  X(150, QpAdd, 0, "+")                                           \
  X(151, QpSub, 0, "-")                                           \
  X(152, QpMul, 0, "*")                                           \
  X(153, QpDiv, 0, "/")                                           \
  X(154, QpIntDiv, 0, "\\")                                       \
  X(155, QpConcat, 0, "&")                                        \
  X(156, QpRng, 0, "RNG")                                         \
  X(157, QpParen, 0, "()")                                        \
  X(158, QpIndex, 0, "(,,)")                                      \
  X(160, QpOr, 0, "OR")                                           \
  X(161, QpAnd, 0, "AND")                                         \
  X(162, QpUnion, 0, "UNION")                                     \
  X(163, QpNop, 0, "NOP")                                         \
  X(164, QpEndExpr, 0, "EndExpr")                                 \
  X(165, QpIncol, 0, "INCOL")                                     \
  X(166, QpEndList, 0, "EndList")                                 \
  X(170, DBV_TABLES, 0, "DBV_TABLES")                             \
  X(171, DBV_OUTCOLS, 0, "DBV_OUTCOLS")                           \
  X(172, DBV_INCOLS, 0, "DBV_INCOLS")                             \
  X(173, DBV_WHERE, 0, "DBV_WHERE")                               \
  X(174, DBV_HAVING, 0, "DBV_HAVING")                             \
  X(175, DBV_HOSTVAR, 0, "DBV_HOSTVAR")                           \
  X(176, DBV_ORDERBY, 0, "DBV_ORDERBY")                           \
  X(177, DBV_GROUPBY, 0, "DBV_GROUPBY")                           \
  X(178, DBV_END_QUERY, 0, "DBV_END_QUERY")                       \
  X(179, DBV_QUERY_TBL, 0, "DBV_QUERY_TBL")                       \
  X(181, DBV_MAP_IN_OUT, 0, "DBV_MAP_IN_OUT")                     \
  X(182, DBV_SUBQ_VAR, 0, "DBV_SUBQ_VAR")                         \
  X(183, DBV_QID, 0, "DBV_QID")                                   \
  X(184, DBV_UPDATE_SPEC, 0, "DBV_UPDATE_SPEC")                   \
  X(185, DBV_RDS_FULL, 0, "DBV_RDS_FULL")                         \
  X(186, DBV_HINTS, 0, "DBV_HINTS")                               \
  X(200, DBV_SEND_SEL_STATEMENT, 0, "DBV_SEND_SEL_STATEMENT")     \
  X(201, DBV_SEND_HVARS, 0, "DBV_SEND_HVARS")                     \
  X(202, DBV_SEND_INCOLS, 0, "DBV_SEND_INCOLS")                   \
  X(203, DBV_SEND_FETCH, 0, "DBV_SEND_FETCH")                     \
  X(204, DBV_SEND_BREAK, 0, "DBV_SEND_BREAK")                     \
  X(205, DBV_SEND_CLOSE, 0, "DBV_SEND_CLOSE")                     \
  X(206, DBV_SEND_END_MSG, 0, "DBV_SEND_END_MSG")                 \
  X(207, DBV_SEND_COMPNR, 0, "DBV_SEND_COMPNR")                   \
  X(208, DBV_SEND_NR_ROWS, 0, "DBV_SEND_NR_ROWS")                 \
  X(209, DBV_SEND_PREPARED, 0, "DBV_SEND_PREPARED")               \
  X(210, DBV_SEND_SUBQ_RESULT, 0, "DBV_SEND_SUBQ_RESULT")         \
  X(211, AllowedCompnrs, 0x02, "AllowedCompnrs")                  \
  X(212, DBV_SEND_DEL_STATEMENT, 0, "DBV_SEND_DEL_STATEMENT")     \
  X(213, DBV_SEND_UPD_STATEMENT, 0, "DBV_SEND_UPD_STATEMENT")     \
  X(214, DBV_SEND_EXEC, 0, "DBV_SEND_EXEC")                       \
  X(215, DBV_SEND_TIMEOUT, 0, "DBV_SEND_TIMEOUT")                 \
  X(220, DBV_RCV_DD_MISSING, 0, "DBV_RCV_DD_MISSING")             \
  X(221, DBV_RCV_FETCH_CONT, 0, "DBV_RCV_FETCH_CONT")             \
  X(222, DBV_RCV_FETCH_END, 0, "DBV_RCV_FETCH_END")               \
  X(223, DBV_RCV_SUCCESS, 0, "DBV_RCV_SUCCESS")                   \
  X(229, DBV_RCV_ERROR, 0, "DBV_RCV_ERROR")

// Each row becomes "name = code,", so every constant carries its listed number and the flags and
// text are dropped. The enum is therefore sparse: 19, 53 to 59, 81 to 149 and other gaps have no
// name. qp_oper_table is sized by QP_NR_OPERS, not by a count of these constants.
#define QP_OPER_ENUM(code, name, flags, text) name = code,
// The flag bytes of the list combine the OPF_ bits. 0x19 is OPER, WHERE and HAVING, and 0x09 is
// OPER and WHERE. 0x1a is OPND, WHERE and HAVING, 0x0a is OPND and WHERE, and 0x12 is OPND and
// HAVING. Codes 150 and up have 0, so qp_where_oper and qp_having_oper return 0 for the arithmetic
// and logical operators and for the view tags.
enum qp_node_code { QP_OPERS(QP_OPER_ENUM) };
#undef QP_OPER_ENUM
