/*
 * Checks how a source's STR header becomes one line of the NTRIP source table and how such lines
 * are wrapped into the answer a client gets. sourcetableRecord takes the mountpoint, the header
 * value and, in the last test, facts learnt from the stream. The header is text from the peer, so
 * many rows check that it cannot add fields or lines to the table. The fixed shape of nineteen
 * fields has to hold whatever goes in.
 */
#include "protocol/sourcetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvanel {
namespace {

using namespace std::string_literals;

TEST(SourcetableRecord, BuildsNineteenFieldsOfPrintableText) {
  // Nineteen fields need eighteen semicolons, STR being the first field. The last field is empty
  // here, hence the semicolon at the end.
  const std::string minimal = "STR;MOUNT;MOUNT;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;";
  struct Case {
    const char* name;
    std::string mountpoint;
    std::string strHeader;
    std::string record;
  };
  // Cleaning comes before the test for emptiness, so a header of control bytes alone gives the
  // minimal record, while "STR;" counts as a header and gives empty fields. Dropped bytes leave no
  // gap: the text after a line break is glued on, as in "idSTR". Of 21 fields after STR the first
  // 18 are kept, and the first of those gives way to the mountpoint.
  const Case cases[] = {
      {"no header: minimal record", "MOUNT", "", minimal},
      {"blank header: minimal record", "MOUNT", " \t ", minimal},
      {"header of control bytes only: minimal record", "MOUNT", "\r\n\x01\x7f",
       minimal},
      {"full header kept, first field set to the mountpoint", "MOUNT",
       "STR;BASE1;Hanover;RTCM 3.2;1004(1),1006(10);2;GPS+GLO;EUREF;DEU;52.37;"
       "9.73;0;0;sNTRIP;none;B;N;2400;receiver XYZ",
       "STR;MOUNT;Hanover;RTCM 3.2;1004(1),1006(10);2;GPS+GLO;EUREF;DEU;52.37;"
       "9.73;0;0;sNTRIP;none;B;N;2400;receiver XYZ"},
      {"without the leading STR;", "MOUNT", "BASE1;Hanover;RTCM 3.2",
       "STR;MOUNT;Hanover;RTCM 3.2;;;;;;;;;;;;;;;"},
      {"only STR;", "MOUNT", "STR;", "STR;MOUNT;;;;;;;;;;;;;;;;;"},
      {"lowercase str; is a first field like any other", "MOUNT", "str;a;b",
       "STR;MOUNT;a;b;;;;;;;;;;;;;;;"},
      {"too many fields are cut", "MOUNT",
       "STR;1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21",
       "STR;MOUNT;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18"},
      {"empty fields kept in place", "MOUNT", "STR;;;RTCM 3;;;;;;;;;;;;B",
       "STR;MOUNT;;RTCM 3;;;;;;;;;;;;B;;;"},
      {"line breaks cannot start a record", "MOUNT",
       "STR;M;id\r\nSTR;EVIL;x;RTCM 3\r\nENDSOURCETABLE",
       "STR;MOUNT;idSTR;EVIL;x;RTCM 3ENDSOURCETABLE;;;;;;;;;;;;;"},
      {"lone CR, LF, tab, zero and DEL dropped", "MOUNT",
       "STR;M;a\rb;c\nd;4\t8.1;e\x7f;f\0g"s,
       "STR;MOUNT;ab;cd;48.1;e;fg;;;;;;;;;;;;"},
      {"bytes outside ASCII dropped", "MOUNT", "STR;M;Z\xc3\xbcrich;\xff",
       "STR;MOUNT;Zrich;;;;;;;;;;;;;;;;"},
      {"mountpoint made printable and one field", "MO;U\rN\x01T", "",
       "STR;MOUNT;MOUNT;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;"},
      {"mountpoint made one field in a header record too", "A;B", "STR;x;y",
       "STR;AB;y;;;;;;;;;;;;;;;;"},
  };
  for (const Case& c : cases) {
    std::string record = sourcetableRecord(c.mountpoint, c.strHeader);
    EXPECT_EQ(record, c.record) << c.name;
    // Counted apart from the comparison, so a wrong number of fields in an expected record shows
    // up too.
    EXPECT_EQ(std::count(record.begin(), record.end(), ';'), 18) << c.name;
  }
}

TEST(SourcetableAnswer, CountsTheWholeBody) {
  const std::string body = "STR;M;M;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;\r\n"
                           "ENDSOURCETABLE\r\n";
  // The record is passed without a line end, and the answer adds it. The Server line is spelled
  // out, so a changed name or version has to be changed here as well.
  EXPECT_EQ(sourcetableAnswer("STR;M;M;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;"),
            "SOURCETABLE 200 OK\r\n"
            "Server: Corvanel/0.1.1\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "\r\n" + body);
  EXPECT_EQ(body.size(), 61u);
  // Before any source has logged in the table lists nothing.
  EXPECT_EQ(sourcetableBody(""), "ENDSOURCETABLE\r\n");
}

}  // namespace
}  // namespace corvanel

namespace corvanel {
namespace {

TEST(SourcetableRecord, FillsWhatTheSourceLeftEmptyFromTheStream) {
  StreamFacts facts;
  facts.formatDetails = "1005(10),1077(1)";
  facts.navigationSystems = "GPS+GLO";
  facts.hasPosition = true;
  // The values are chosen for their rounding to two decimals: 52.3749 gives 52.37, and -0.004 must
  // give 0.00, where plain formatting would leave a minus sign as -0.00.
  facts.latitude = 52.3749;
  facts.longitude = -0.004;
  StreamFacts noPosition = facts;
  noPosition.hasPosition = false;
  struct Case {
    const char* name;
    std::string strHeader;
    StreamFacts facts;
    std::string record;
  };
  // Facts fill fields 5, 7, 10 and 11, and only where the source sent nothing. The 0.00 of the
  // minimal record is a default and gives way to a known position, but a 0.00 in the header was
  // sent and stays. A missing format in field 4 stays empty, as the facts do not supply it.
  const Case cases[] = {
      {"no header: the minimal record, filled", "", facts,
       "STR;MOUNT;MOUNT;RTCM 3;1005(10),1077(1);0;GPS+GLO;;;52.37;0.00;0;0;;;B;N;0;"},
      {"no header, no station yet: position stays 0.00", "", noPosition,
       "STR;MOUNT;MOUNT;RTCM 3;1005(10),1077(1);0;GPS+GLO;;;0.00;0.00;0;0;;;B;N;0;"},
      {"header with those fields empty: filled", "STR;M;Hanover;RTCM 3.2;;2;;EUREF;DEU;;;1",
       facts,
       "STR;MOUNT;Hanover;RTCM 3.2;1005(10),1077(1);2;GPS+GLO;EUREF;DEU;52.37;0.00;1;;;;;;;"},
      {"short header: the missing fields are empty, so filled", "STR;M;Hanover", facts,
       "STR;MOUNT;Hanover;;1005(10),1077(1);;GPS+GLO;;;52.37;0.00;;;;;;;;"},
      {"fields the source sent win", "STR;M;Hanover;RTCM 3.3;1004(1);2;GPS;EUREF;DEU;52.10;9.50;1",
       facts, "STR;MOUNT;Hanover;RTCM 3.3;1004(1);2;GPS;EUREF;DEU;52.10;9.50;1;;;;;;;"},
      {"even a zero position the source sent wins", "STR;M;x;RTCM 3;;;;;;0.00;0.00", facts,
       "STR;MOUNT;x;RTCM 3;1005(10),1077(1);;GPS+GLO;;;0.00;0.00;;;;;;;;"},
      {"nothing learnt: the record as before", "", StreamFacts(),
       "STR;MOUNT;MOUNT;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sourcetableRecord("MOUNT", c.strHeader, c.facts), c.record) << c.name;
  }
  // Facts are made table text too: they cannot add fields or lines.
  StreamFacts hostile;
  // The semicolon, CR and LF are dropped, so the text shrinks to 1005xSTR and stays within its one
  // field.
  hostile.formatDetails = "1005;x\r\nSTR";
  EXPECT_EQ(sourcetableRecord("MOUNT", "", hostile),
            "STR;MOUNT;MOUNT;RTCM 3;1005xSTR;0;;;;0.00;0.00;0;0;;;B;N;0;");
}

}  // namespace
}  // namespace corvanel
