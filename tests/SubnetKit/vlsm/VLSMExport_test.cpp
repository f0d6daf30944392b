// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/vlsm/VLSMExport.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using korvel::IPv4Network;
namespace VLSM = korvel::VLSM;
namespace VLSMExport = korvel::VLSMExport;

namespace {

// Only for literals known to parse, as the result is dereferenced directly.
IPv4Network net(const char* text) {
    return *IPv4Network::parse(text);
}

// Takes the plan's value without looking for a failure, so the requests must have valid host
// counts and fit the network.
VLSM::Result planned(const char* network, const std::vector<VLSM::Request>& requests) {
    return VLSM::plan(net(network), requests).value();
}

TEST(VLSMExport, WritesTheExampleAsCsvAndMarkdown) {
    // Each block needs two addresses beyond the hosts: B takes 102 and gets a /25 of 128, A takes
    // 52 and gets a /26, C takes 22 and gets a /27. B therefore comes first in the rows although
    // it is second in the input.
    const auto result = planned("192.168.0.77/24", {{"A", 50}, {"B", 100}, {"C", 20}});
    EXPECT_EQ(VLSMExport::csv(result.allocations),
              "Name;Netz;Präfix;Netzmaske;Wildcard;Erster Host;Letzter Host;Broadcast;Nutzbar;"
              "Benötigt\n"
              "B;192.168.0.0/25;25;255.255.255.128;0.0.0.127;192.168.0.1;192.168.0.126;"
              "192.168.0.127;126;100\n"
              "A;192.168.0.128/26;26;255.255.255.192;0.0.0.63;192.168.0.129;192.168.0.190;"
              "192.168.0.191;62;50\n"
              "C;192.168.0.192/27;27;255.255.255.224;0.0.0.31;192.168.0.193;192.168.0.222;"
              "192.168.0.223;30;20\n");
    EXPECT_EQ(VLSMExport::markdown(result, net("192.168.0.77/24")),
              "## Adressplan 192.168.0.0/24\n"
              "\n"
              "| Name | Netz | Präfix | Netzmaske | Wildcard | Erster Host | Letzter Host | "
              "Broadcast | Nutzbar | Benötigt |\n"
              "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n"
              "| B | 192.168.0.0/25 | 25 | 255.255.255.128 | 0.0.0.127 | 192.168.0.1 | "
              "192.168.0.126 | 192.168.0.127 | 126 | 100 |\n"
              "| A | 192.168.0.128/26 | 26 | 255.255.255.192 | 0.0.0.63 | 192.168.0.129 | "
              "192.168.0.190 | 192.168.0.191 | 62 | 50 |\n"
              "| C | 192.168.0.192/27 | 27 | 255.255.255.224 | 0.0.0.31 | 192.168.0.193 | "
              "192.168.0.222 | 192.168.0.223 | 30 | 20 |\n"
              "\n"
              "Frei: 192.168.0.224/27\n");
}

TEST(VLSMExport, FullPlanHasNoFreeLineAndPointToPointRowsHaveNoBroadcast) {
    // Two hosts need a /30 of four addresses, so two such requests use up all eight of the /29 and
    // nothing is left to list as free.
    const auto full = planned("10.0.0.0/29", {{"a", 2}, {"b", 2}});
    const std::string markdown = VLSMExport::markdown(full, net("10.0.0.0/29"));
    EXPECT_EQ(markdown.find("Frei"), std::string::npos);
    // With no free blocks the text must end right after the last row, with no blank line following
    // it.
    EXPECT_TRUE(
        markdown.ends_with("| b | 10.0.0.4/30 | 30 | 255.255.255.252 | 0.0.0.3 | 10.0.0.5 | "
                           "10.0.0.6 | 10.0.0.7 | 2 | 2 |\n"));
    const VLSM::Request request{"p2p", 2};
    // Index 7 is the Broadcast column. These allocations are built by hand because the planner
    // gives no prefix longer than 30, while row must still show a dash for /31 and /32.
    EXPECT_EQ(VLSMExport::row({request, net("10.0.0.0/31")})[7], "–");
    EXPECT_EQ(VLSMExport::row({request, net("10.0.0.9/32")})[7], "–");
    EXPECT_EQ(VLSMExport::row({request, net("10.0.0.0/30")})[7], "10.0.0.3");
}

TEST(VLSMExport, QuotesAndEscapesAwkwardNames) {
    struct Case {
        std::string name;
        std::string csvCell;
        std::string markdownCell;
    };
    // In CSV, a semicolon, a quote or a line break puts the cell in quotes, and inner quotes are
    // doubled. In Markdown, a pipe gets a backslash, an existing backslash is doubled, and a line
    // break becomes one space, with "\r\n" counting as a single break: "cr\rlf\r\n" turns into "cr
    // lf ".
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a;b", "\"a;b\"", "a;b"},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
        {"a|b", "a|b", "a\\|b"},
        {"two\nlines", "\"two\nlines\"", "two lines"},
        {"cr\rlf\r\n", "\"cr\rlf\r\n\"", "cr lf "},
        {"back\\|slash", "back\\|slash", "back\\\\\\|slash"},
    };
    for (const Case& c : cases) {
        const auto result = planned("10.0.0.0/24", {{c.name, 5}});
        const std::string csv = VLSMExport::csv(result.allocations);
        // The line break in front and the separator behind tie the match to a whole first cell, so
        // stray or missing quotes are noticed.
        EXPECT_NE(csv.find("\n" + c.csvCell + ";10.0.0.0/29;"), std::string::npos) << csv;
        const std::string markdown = VLSMExport::markdown(result, net("10.0.0.0/24"));
        EXPECT_NE(markdown.find("\n| " + c.markdownCell + " | 10.0.0.0/29 |"), std::string::npos)
            << markdown;
    }
}

// Names that need quoting or escaping, as real readers of the exports see them.
const std::vector<VLSM::Request> awkwardRequests = {
    {"Büro; 2. OG", 50}, {"say \"hi\"", 20},  {"a|b", 10},
    {"two\nlines", 5},   {"back\\|slash", 3}, {"plain", 100},
};

// The cells of every row, as Python reads them: "a|b" and "Name" style cells one per column.
std::string expectedCells(const VLSM::Result& result, bool markdown) {
    std::string text;
    // Cells are joined by tabs and each row ends in the character 0x1e, as the Python scripts
    // print them. A line break could not end a row, because one of the names contains one.
    auto add = [&](const VLSMExport::Row& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::string cell = row[i];
            if (markdown) {
                for (char& c : cell) {
                    // Only the line break is changed, since a table cell cannot hold one. Escaped
                    // pipes and backslashes need no treatment, as the renderer turns them back
                    // into the original characters.
                    if (c == '\n') c = ' ';
                }
            }
            text += (i ? "\t" : "") + cell;
        }
        text += "\x1e";
    };
    add(VLSMExport::header());
    for (const auto& allocation : result.allocations) add(VLSMExport::row(allocation));
    return text;
}

TEST(VLSMExport, CsvReadsBackWithPythonsCsvModule) {
    // The six requests take 128, 64, 32, 16, 8 and 8 addresses, exactly the 256 of a /24.
    const auto result = planned("10.0.0.0/24", awkwardRequests);
    korvel::test::TempDir dir;
    const auto path = dir.path() / "plan.csv";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it. Binary mode keeps line breaks as written, and newline='' in the script does
    // the same on reading.
    std::ofstream(path, std::ios::binary) << VLSMExport::csv(result.allocations);
    const auto python = korvel::test::runProgram(
        {"python3", "-c",
         "import csv, sys\n"
         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
         "    rows = list(csv.reader(f, delimiter=';'))\n"
         "sys.stdout.write(''.join('\\t'.join(r) + '\\x1e' for r in rows))\n",
         path.string()});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, expectedCells(result, false));
}

TEST(VLSMExport, MarkdownRendersAsATableWithCmarkGfm) {
    const auto result = planned("10.0.0.0/23", awkwardRequests);
    korvel::test::TempDir dir;
    const auto path = dir.path() / "plan.md";
    std::ofstream(path, std::ios::binary) << VLSMExport::markdown(result, net("10.0.0.0/23"));
    // Tables are an extension in cmark-gfm; without "-e table" the rows would come out as ordinary
    // paragraph text.
    const auto html = korvel::test::runProgram({"cmark-gfm", "-e", "table", path.string()});
    ASSERT_EQ(html.exitCode, 0) << html.output;
    // The HTML goes through a file to a small parser that collects the text of td and th cells by
    // row and everything else separately. HTMLParser decodes entities by default, so an escaped
    // quote compares equal to the plain one.
    const auto htmlPath = dir.path() / "plan.html";
    std::ofstream(htmlPath, std::ios::binary) << html.output;
    // The rendered table's cells, row by row, and the text around the table.
    const auto python = korvel::test::runProgram(
        {"python3", "-c",
         "import html.parser, sys\n"
         "class Cells(html.parser.HTMLParser):\n"
         "    def __init__(self):\n"
         "        super().__init__(); self.rows = []; self.cell = None; self.other = ''\n"
         "    def handle_starttag(self, tag, attrs):\n"
         "        if tag == 'tr': self.rows.append([])\n"
         "        if tag in ('td', 'th'): self.cell = ''\n"
         "    def handle_endtag(self, tag):\n"
         "        if tag in ('td', 'th'): self.rows[-1].append(self.cell); self.cell = None\n"
         "    def handle_data(self, data):\n"
         "        if self.cell is not None: self.cell += data\n"
         "        else: self.other += data\n"
         "p = Cells(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
         "sys.stdout.write(''.join('\\t'.join(r) + '\\x1e' for r in p.rows))\n"
         "sys.stdout.write('\\n' + ' '.join(p.other.split()))\n",
         htmlPath.string()});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    // After the rows comes the text outside the cells, with each run of whitespace reduced to one
    // space. This puts the heading and the free line on one line and would reveal a row that had
    // fallen out of the table.
    EXPECT_EQ(python.output,
              expectedCells(result, true) + "\nAdressplan 10.0.0.0/23 Frei: 10.0.1.0/24");
}

}  // namespace
