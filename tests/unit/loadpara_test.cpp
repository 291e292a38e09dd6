// The configuration loader section by section: what each key stores when
// present, absent or unreadable, the clamps and checks, and the load's frame
// (entry checks, digest, log channel).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <tuple>

#include "common/tessary.h"
#include "config/digest_gate.h"
#include "config/load.h"
#include "config/paths.h"
#include "config/state.h"
#include "helpers/host_python.h"
#include "helpers/log_capture.h"
#include "helpers/tool_folder.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/pypath.h"
#include "support/pytext.h"

using namespace quillet;
using namespace args;
using testing_host::LogCapture;

namespace {

// Loads keep their digest in a tool folder of this process's own.
testing::Environment* const kToolFolder = testing::AddGlobalTestEnvironment(new testing_host::ScratchToolFolder);

// Each test gets its own folder and configuration file. The helper load() writes the text, runs
// LoadPara and copies the committed records into st, so a test reads st after the call.
class LoadParaTest : public testing::Test {
 protected:
  // Loads `text` as the top configuration file. Each file is made unique so
  // that the digest gate always finds it new and the channel is on.
  int64_t load(const std::string& text) {
    // The process id keeps texts of parallel runs apart, and the counter keeps repeated texts
    // within one test apart, for example two loads of "[control]\n".
    support::write_file(cfg, support::to_bytes(text + "\n# load " + std::to_string(getpid()) + "." +
                                               std::to_string(++count) + "\n"));
    Args a = args();
    const int64_t ret = LoadPara(a);
    // The copy is made whatever the load returned, because a refused load also commits what it had
    // read up to the error. Several tests check those partial records. Assigning into st keeps
    // references to its members valid from load to load.
    st = *CommittedRecords();
    return ret;
  }
  // LoadPara refuses a request without tLdCallPara or with no assigned kind of call, so every
  // ready request sets the plain, non-package kind here.
  Args args() const {
    Args a;
    a.cfgfile = cfg;
    a.tLdCallPara = std::make_shared<LdCallParaClass>();
    a.tLdCallPara->SetInterEmptyAssPara();
    return a;
  }
  std::string in_dir(const std::string& f) const { return dir + "/" + f; }

  std::string dir = testing_host::make_temp_dir();
  // Members are initialised in the order they are declared, so dir has to stay in front of cfg,
  // which is built from it.
  std::string cfg = dir + "/config.ini";
  int count = 0;
  StateRecords st;  // the records the last load committed
};

using Line = std::tuple<int64_t, std::string, std::string>;  // idx, port, assist port

// Reads the committed records directly, not st. A line without an index would show up as -1, which
// no expected list contains.
std::vector<Line> lines() {
  std::vector<Line> out;
  for (const auto& l : CommittedRecords()->lineconfig.tLineList) out.emplace_back(l->idx.value_or(-1), l->port, l->snd_ass_port);
  return out;
}

}  // namespace

TEST_F(LoadParaTest, ProductionLines) {
  // An empty summary means that the log is not checked for that case. The lines are compared after
  // refused loads too, and then hold those added before the error.
  struct Case {
    std::string text;
    int64_t ret, linenum;
    std::vector<Line> lines;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"[other]\n", 0, 32, {}, "linelist.append()"},
      {"[config]\nlinenum = 0\nline_0_com = COM1\n", 0, 0, {}, "linelist.append()"},
      {"[config]\nlinenum = x\nline_0_com = COM1\nline_1_com = COM2\n", 0, 1, {{0, "COM1", ""}}, ""},
      {"[config]\nline_31_com = COM31\nline_32_com = COM32\n", 0, 32, {{31, "COM31", ""}}, ""},
      // more lines than gMaxLineNum: the value stays and every index below it is read
      {"[config]\nlinenum = 40\nline_0_com = COM1\nline_31_com = COM31\nline_33_com = COM33\nline_39_com = COM39\n"
       "line_40_com = COM40\n",
       0, 40, {{0, "COM1", ""}, {31, "COM31", ""}, {33, "COM33", ""}, {39, "COM39", ""}},
       "linelist.append(COM1;COM31;COM33;COM39;)"},
      {"[config]\nlinenum = 40\nline_38_snd_ass_com = X\nline_39_com = A\nline_39_snd_ass_com = X\n", 0, 40,
       {{39, "A", "X"}}, "linelist.append(A&X;)"},
      // a line key the loop never forms names no line
      {"[config]\nlinenum = -1\nline_07_com = COM7\nline_+8_com = COM8\nline_99999999999_com = COM9\n"
       "line_4294967294_com = COM10\n",
       0, 0xFFFFFFFF, {{4294967294, "COM10", ""}}, "linelist.append(COM10;)"},
      {"[config]\nlinenum = 33\nline_0_com = COM1\n", 0, 33, {{0, "COM1", ""}}, "linelist.append(COM1;)"},
      {"[config]\nlinenum = -1\nline_2_com = COM3\n", 0, 0xFFFFFFFF, {{2, "COM3", ""}}, "linelist.append(COM3;)"},
      {"[config]\nlinenum = 32\nline_31_com = COM31\n", 0, 32, {{31, "COM31", ""}}, ""},
      {"[config]\nline_0_com = COM1\nline_2_com = COM3\n", 0, 32, {{0, "COM1", ""}, {2, "COM3", ""}}, ""},
      {"[config]\nline_0_com = COM3\nline_0_snd_ass_com = COM9\nline_1_com =\nline_2_com = COM5\n", 0, 32,
       {{0, "COM3", "COM9"}, {2, "COM5", ""}}, "linelist.append(COM3&COM9; ;COM5;)"},
      {"[config]\nline_0_com = COM1\nline_1_com = com1\n", 0, 32, {{0, "COM1", ""}, {1, "com1", ""}}, ""},
      {"[config]\nline_0_com = COM1\nline_1_com = COM2\nline_1_snd_ass_com = COM1\n", 0, 32,
       {{0, "COM1", ""}, {1, "COM2", "COM1"}}, ""},
      {"[config]\nline_0_com = A\nline_1_com = B\nline_2_com = C\nline_3_com = A\n",
       tessary::LineParaPortCorruptError, 32, {{0, "A", ""}, {1, "B", ""}, {2, "C", ""}},
       "invalid config, line_3_com: portname A config more than once"},
      {"[config]\nline_0_com = A\nline_0_snd_ass_com = X\nline_1_com = B\nline_1_snd_ass_com = X\n",
       tessary::LineParaPortCorruptError, 32, {{0, "A", "X"}},
       "invalid config, line_1_com: snd_ass_portname X config more than once"},
      {"[config]\nline_0_com = A\nline_0_snd_ass_com = X\nline_1_snd_ass_com = X\n",
       tessary::LineParaPortCorruptError, 32, {{0, "A", "X"}}, ""},
      // An assist port of a pass that adds no line is not remembered.
      {"[config]\nline_0_snd_ass_com = X\nline_1_com = B\nline_1_snd_ass_com = X\n", 0, 32, {{1, "B", "X"}}, ""},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so that a log line from an earlier load cannot satisfy this one's
    // check.
    LogCapture log;
    EXPECT_EQ(load(c.text), c.ret) << c.text;
    EXPECT_EQ(st.lineconfig.linenum, c.linenum) << c.text;
    EXPECT_EQ(lines(), c.lines) << c.text;
    if (!c.summary.empty()) { EXPECT_TRUE(log.has(c.summary)) << c.text << log.text(); }
  }
  LogCapture log;
  // A port key that is present but empty is reported without failing the load. It adds no line,
  // yet leaves a blank entry in the summary.
  ASSERT_EQ(load("[config]\nline_1_com =\n"), 0);
  EXPECT_TRUE(log.has("invalid config, line_1_com: portname \n")) << log.text();
  EXPECT_TRUE(log.has("linelist.append( ;)"));
}

TEST_F(LoadParaTest, SerialRates) {
  struct Case {
    std::string text;
    int64_t baud, agbaud, snd;
  };
  // What an unreadable value becomes differs by key: baud returns to 115200, while
  // snd_ass_port_baud drops to 0 although its default when absent is 115200. These rates are
  // decimal, so agbaud = 0x10 counts as unreadable and gives 0. A baud of -1 wraps to 32 bits.
  const std::vector<Case> cases = {
      {"", 115200, 0, 115200},
      {"[config]\nbaud = 921600\nagbaud = 1500000\nsnd_ass_port_baud = 9600\n", 921600, 1500000, 9600},
      {"[config]\nbaud = fast\nagbaud = 0x10\nsnd_ass_port_baud = x\n", 115200, 0, 0},
      {"[config]\nbaud = -1\n", 0xFFFFFFFF, 0, 115200},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(load(c.text), 0) << c.text;
    EXPECT_EQ(st.config.baud, c.baud) << c.text;
    EXPECT_EQ(st.config.agbaud, c.agbaud) << c.text;
    EXPECT_EQ(st.config.snd_ass_port_baud, c.snd) << c.text;
  }
}

TEST_F(LoadParaTest, PortFilters) {
  using Ids = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    int64_t ret, embedusb, externcom;
    Ids ids;
    std::vector<std::string> explicit_list;
  };
  // This pair stands in the list whenever embedusb_hwid_list is absent. A given list replaces it
  // instead of adding to it.
  const Ids builtin = {{EmbedUsbDefVid, EmbedUsbDefPid}};
  // The two switches turn on with 1 only; 2 and "yes" give 0. The id list is split at ";" and then
  // at ":", with blanks kept, hence " 2C7C". A trailing ";" leaves an empty last pair, which is
  // refused. Explicit filters are gathered in the order of their numbers, empty ones are left out,
  // and number 5 is not read.
  const std::vector<Case> cases = {
      {"", 0, 0, 0, builtin, {}},
      {"[config]\nfilter_embedusb = 1\nfilter_externcom = 2\n", 0, 1, 0, builtin, {}},
      {"[config]\nfilter_embedusb = yes\nfilter_externcom = 1\n", 0, 0, 1, builtin, {}},
      {"[config]\nembedusb_hwid_list = 1A86:7523\n", 0, 0, 0, {{"1A86", "7523"}}, {}},
      {"[config]\nembedusb_hwid_list = 1A86:7523; 2C7C:0900\n", 0, 0, 0, {{"1A86", "7523"}, {" 2C7C", "0900"}}, {}},
      {"[config]\nembedusb_hwid_list = a:b;c:d;\n", tessary::ParameterError, 0, 0, {{"a", "b"}, {"c", "d"}}, {}},
      {"[config]\nembedusb_hwid_list =\n", tessary::ParameterError, 0, 0, {}, {}},
      {"[config]\nembedusb_hwid_list = a:b:c\n", tessary::ParameterError, 0, 0, {}, {}},
      {"[config]\nfilter_explicitcom1 = USB\\VID_1\nfilter_explicitcom4 = ttyS\nfilter_explicitcom2 =\n"
       "filter_explicitcom5 = no\n",
       0, 0, 0, builtin, {"USB\\VID_1", "ttyS"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(load(c.text), c.ret) << c.text;
    EXPECT_EQ(st.config.filter_embedusb, c.embedusb) << c.text;
    Ids ids;
    for (const auto& h : st.config.embedusb_hwid_list) ids.emplace_back(h->usb_vid, h->usb_pid);
    EXPECT_EQ(ids, c.ids) << c.text;
    if (c.ret != 0) {
      // The index in the message equals the number of pairs stored before the bad one: "a:b;c:d;"
      // stores two and fails at pair[2], while "a:b:c" stores none and fails at pair[0].
      EXPECT_TRUE(log.has(support::py::fmt("LoadPara embedusb_hwid_list_pair[%d] failed",
                                           static_cast<int64_t>(c.ids.size()))))
          << log.text();
      continue;
    }
    EXPECT_EQ(st.config.filter_externcom, c.externcom) << c.text;
    EXPECT_EQ(st.config.filter_explicitcom_list, c.explicit_list) << c.text;
  }
}

TEST_F(LoadParaTest, Security) {
  ASSERT_EQ(load("[security]\n"), 0);
  // This refers into st, which each load assigns in place, so s shows the newest load through the
  // whole test.
  const TSecurity& s = st.security;
  // The hash type is 1 when the section exists without the key. With no [security] section at all
  // it is 0, as the last case of the table expects.
  EXPECT_EQ(s.ghash, 1);
  EXPECT_EQ(s.curve_type, "curve_256");
  EXPECT_EQ(s.gpppkg, 0);
  EXPECT_EQ(s.use_key_union, 0);
  EXPECT_EQ(s.pemfiletype_str, "encry_pem");
  EXPECT_FALSE(s.keyfile.has_value());
  EXPECT_EQ(s.privkeyfile, "");

  struct Case {
    std::string text;
    int64_t ghash, union_;
    std::string curve, keyfile, privkeyfilebl, pem;
  };
  // Key file paths are read only when use_key_union is exactly 1; with "true" the given keyfile is
  // dropped. Relative paths start at the configuration file's folder and are normalised, so
  // "sub//bl.pem" becomes dir + "/sub/bl.pem". A hashtype of 2 or "yes" gives 0, not the default
  // 1.
  const std::vector<Case> cases = {
      {"[security]\nhashtype = 0\ncurve_type = curve_224\n", 0, 0, "curve_224", "", "", "encry_pem"},
      {"[security]\nhashtype = 2\ncurve_type = 100%\n", 0, 0, "0", "", "", "encry_pem"},
      {"[security]\nhashtype = yes\nuse_key_union = true\nkeyfile = k.bin\n", 0, 0, "curve_256", "", "", "encry_pem"},
      {"[security]\nuse_key_union = 1\nkeyfile = ../keys/app.bin\nkeyfilebl = /abs/./bl.bin\n"
       "privkeyfilebl = sub//bl.pem\npemfiletype = raw_pem\n",
       1, 1, "curve_256", support::pypath::normpath(dir + "/../keys/app.bin"), dir + "/sub/bl.pem", "raw_pem"},
      // Backslashes are separators whether the path is absolute or not.
      {"[security]\nuse_key_union = 1\nkeyfile = ..\\k\\p.pem\nprivkeyfilebl = \\keys\\k.pem\n", 1, 1, "curve_256",
       support::pypath::normpath(dir + "/../k/p.pem"), "/keys/k.pem", "encry_pem"},
      {"", 0, 0, "curve_256", "", "", "encry_pem"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(load(c.text), 0) << c.text;
    EXPECT_EQ(s.ghash, c.ghash) << c.text;
    EXPECT_EQ(s.use_key_union, c.union_) << c.text;
    EXPECT_EQ(s.curve_type, c.curve) << c.text;
    EXPECT_EQ(s.keyfile.value_or(""), c.keyfile) << c.text;
    EXPECT_EQ(s.privkeyfilebl, c.privkeyfilebl) << c.text;
    EXPECT_EQ(s.pemfiletype_str, c.pem) << c.text;
  }
  // An earlier case did set keyfilebl. The last text has no [security] section, and nothing of the
  // old path may remain.
  EXPECT_EQ(st.security.keyfilebl, "");
  // Made anew at each load: a removed union switch is off again.
  ASSERT_EQ(load("[security]\nuse_key_union = 1\n"), 0);
  ASSERT_EQ(load("[security]\n"), 0);
  EXPECT_EQ(s.use_key_union, 0);
  LogCapture log;
  ASSERT_EQ(load("[security]\npemfiletype = raw_pem\nhashtype = yes\n"), 0);
  EXPECT_TRUE(log.has("security pemfiletype_str raw_pem"));
  EXPECT_TRUE(log.has("CfgGetOpt except:section[security] and option[hashtype], value[yes]")) << log.text();
  // Each absent option logs one line. Four of those names start with "p"; pemfiletype is given in
  // this text and so is not among them.
  EXPECT_EQ(log.count("CfgGetOpt except:section[security] and option[p"), 4u);
}

TEST_F(LoadParaTest, AgentAndBootloader) {
  // The default agent image comes from the tool's folder, not from the folder of the configuration
  // file, and an empty agpath falls back to it as well.
  const std::string tool = GetPyExeScriptDir();
  struct Case {
    std::string text;
    std::string ag, aghead, bl, blhead, rawhd;
    int64_t agskip, blskip, burnaddr;
  };
  // Head paths count only when a [security] section exists; otherwise they stay empty. A
  // tool_basedir of 1 moves a relative agpath to the tool's folder, while an absolute one is kept
  // as written, "/x/./" included. Burn addresses are hexadecimal with or without the prefix, so
  // burnaddr = 10 is 0x10. A skip value of 2 counts as 0.
  const std::vector<Case> cases = {
      {"", tool + "/agentboot.bin", "", "", "", "", 0, 0, 0},
      {"[agentboot]\nagpath =\nheadpath = h.bin\n[bootloader]\nheadpath = bh.bin\nsign_raw_hdpath = r.bin\n"
       "burnaddr = 0\n",
       tool + "/agentboot.bin", "", "", "", "", 0, 0, 0},
      {"[security]\n[agentboot]\nagpath = a\\b.bin\nagloadskip = 1\nheadpath = h.bin\n[bootloader]\n"
       "headpath = bh.bin\nsign_raw_hdpath = r.bin\nblpath = ./bl.img\nblloadskip = 1\nburnaddr = 10\n",
       dir + "/a/b.bin", dir + "/h.bin", dir + "/bl.img", dir + "/bh.bin", dir + "/r.bin", 1, 1, 0x10},
      {"[agentboot]\nagpath = ag.bin\ntool_basedir = 1\n[bootloader]\nburnaddr = 0x800000\nblloadskip = 2\n",
       tool + "/ag.bin", "", "", "", "", 0, 0, 0x800000},
      {"[agentboot]\nagpath = ag.bin\ntool_basedir = yes\nagloadskip = 2\n", dir + "/ag.bin", "", "", "", "", 0, 0, 0},
      {"[agentboot]\nagpath = /x/./ag.bin\ntool_basedir = 1\n", "/x/./ag.bin", "", "", "", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(load(c.text), 0) << c.text;
    EXPECT_EQ(st.agimg.ag, c.ag) << c.text;
    EXPECT_EQ(st.agimg.aghead, c.aghead) << c.text;
    EXPECT_EQ(st.agimg.agskip, c.agskip) << c.text;
    EXPECT_EQ(st.blimg.bl, c.bl) << c.text;
    EXPECT_EQ(st.blimg.blhead, c.blhead) << c.text;
    EXPECT_EQ(st.blimg.bl_sign_rawhd, c.rawhd) << c.text;
    EXPECT_EQ(st.blimg.blskip, c.blskip) << c.text;
    EXPECT_EQ(st.blimg.burnaddr, c.burnaddr) << c.text;
  }
  LogCapture log;
  // A burn address that does not read (a comment behind it is part of the value).
  EXPECT_EQ(load("[bootloader]\nblloadskip = 1\nburnaddr = 0x800000 ; boot\n"), tessary::ParameterError);
  EXPECT_TRUE(log.has("invalid config, [bootloader]burnaddr not a hexadecimal number (0x800000 ; boot)"));
  // Both head paths are dropped without a [security] section, but the messages differ: the agent's
  // path is logged resolved against dir, the bootloader's as it stands in the file.
  ASSERT_EQ(load("[agentboot]\nheadpath = x/../h.bin\n[bootloader]\nheadpath = x/../b.bin\nburnaddr = 0\n"), 0);
  EXPECT_TRUE(log.has("secure is not configured, agentboot headpath " + dir + "/h.bin will be ignored "));
  EXPECT_TRUE(log.has("secure is not configured, bootloader headpath x/../b.bin will be ignored "));
  EXPECT_TRUE(log.has("CfgGetOpt except:section[bootloader] and option[blpath]\n"));
}

TEST_F(LoadParaTest, SecondBootloaderSystemAndCp) {
  // All image sections are present, and [security] is there so that the system head paths are
  // kept. Two addresses come without a prefix and are still hexadecimal: 900000 is 0x900000 and
  // 8800000 is 0x8800000.
  ASSERT_EQ(load("[security]\n[bootld2]\nblpath = b2.bin\nblloadskip = 0\nburnaddr = 900000\nheadpath =\n"
                 "headaddr_check_flag = 1\n[system]\nheadpath = s.hd\nsign_raw_hdpath = s.raw\nsyspath = img/app.bin\n"
                 "sysloadskip = 1\nburnaddr = 0xA00000\n[cp_system]\ncp_syspath = cp.bin\ncp_sysloadskip = 0\n"
                 "burnaddr = 8800000\n"),
            0);
  EXPECT_EQ(st.bl2img.bootloader2_support, 1);
  EXPECT_EQ(st.bl2img.bl, dir + "/b2.bin");
  EXPECT_EQ(st.bl2img.blskip, 0);
  EXPECT_EQ(st.bl2img.burnaddr, 0x900000);
  EXPECT_EQ(st.bl2img.blhead, "");
  EXPECT_EQ(st.bl2img.headaddr_check_flag, 1);
  EXPECT_EQ(st.sysimg.syshead, dir + "/s.hd");
  EXPECT_EQ(st.sysimg.sys_sign_rawhd, dir + "/s.raw");
  EXPECT_EQ(st.sysimg.sys, dir + "/img/app.bin");
  EXPECT_EQ(st.sysimg.sysskip, 1);
  EXPECT_EQ(st.sysimg.burnaddr, 0xA00000);
  EXPECT_EQ(st.cp_sysimg.cpsys_support, 1);
  EXPECT_EQ(st.cp_sysimg.cp_sys, dir + "/cp.bin");
  EXPECT_EQ(st.cp_sysimg.cp_sysskip, 0);
  EXPECT_EQ(st.cp_sysimg.burnaddr, 0x8800000);

  // The same records after a file without those sections keep nothing.
  LogCapture log;
  // The [system] section stays, now without syspath and [security], so both head paths are
  // ignored. An absent [bootld2] or [cp_system] section leaves its support flag at 0 and its skip
  // flag at 1, whereas sysskip falls back to 0.
  ASSERT_EQ(load("[control]\nprecfg_bootld2_loadskip = 1\n[system]\nheadpath = s.hd\nsign_raw_hdpath = s.raw\n"
                 "burnaddr = 0\n"),
            0);
  EXPECT_EQ(st.bl2img.bootloader2_support, 0);
  EXPECT_EQ(st.bl2img.bl, "");
  EXPECT_EQ(st.bl2img.blhead, "");
  EXPECT_EQ(st.bl2img.blskip, 1);
  EXPECT_EQ(st.bl2img.burnaddr, 0);
  EXPECT_EQ(st.bl2img.headaddr_check_flag, 0);
  EXPECT_EQ(st.sysimg.syshead, "");
  EXPECT_EQ(st.sysimg.sys_sign_rawhd, "");
  EXPECT_EQ(st.sysimg.sys, "");
  EXPECT_EQ(st.sysimg.sysskip, 0);
  EXPECT_EQ(st.sysimg.burnaddr, 0);
  EXPECT_EQ(st.cp_sysimg.cpsys_support, 0);
  EXPECT_EQ(st.cp_sysimg.cp_sys, "");
  EXPECT_EQ(st.cp_sysimg.cp_sysskip, 1);
  EXPECT_EQ(st.cp_sysimg.burnaddr, 0);
  EXPECT_TRUE(log.has("secure is not configured, system  headpath s.hd will be ignored "));
  // The forced skip is not logged here, since without a [bootld2] section there is nothing to
  // force.
  EXPECT_FALSE(log.has("precfg_bootld2_loadskip_val 1"));

  struct Case {
    std::string text;
    int64_t skip, check;
    std::string head;
  };
  // The preset forces the skip only when it is exactly 1; with 2 or "true" the section's own
  // blloadskip decides. The header address check needs a head path: flag 1 without one gives 0.
  // Unlike the bootloader and system heads, h2.bin is kept although no [security] section exists.
  // The cases that are not skipped give a burnaddr, because the load would otherwise be refused.
  const std::vector<Case> cases = {
      {"[control]\nprecfg_bootld2_loadskip = 1\n[bootld2]\nblloadskip = 0\n", 1, 0, ""},
      {"[control]\nprecfg_bootld2_loadskip = 2\n[bootld2]\nblloadskip = 0\nburnaddr = 0x100000\n", 0, 0, ""},
      {"[control]\nprecfg_bootld2_loadskip = true\n[bootld2]\nblloadskip = 1\nheadaddr_check_flag = 1\n", 1, 0, ""},
      {"[bootld2]\nheadpath = h2.bin\nheadaddr_check_flag = 1\nburnaddr = 0x100000\n", 0, 1, dir + "/h2.bin"},
  };
  for (const auto& c : cases) {
    LogCapture one;
    ASSERT_EQ(load(c.text), 0) << c.text;
    EXPECT_EQ(st.bl2img.bootloader2_support, 1);
    EXPECT_EQ(st.bl2img.blskip, c.skip) << c.text;
    EXPECT_EQ(st.bl2img.headaddr_check_flag, c.check) << c.text;
    EXPECT_EQ(st.bl2img.blhead, c.head) << c.text;
    // The searched text fits the first case only: preset 1 against an explicit blloadskip = 0.
    // There the override must be logged once, in the other cases not at all.
    EXPECT_EQ(one.count("precfg_bootld2_loadskip_val 1, force bootld2 blloadskip 1"),
              c.text.find("loadskip = 1\n[bootld2]\nblloadskip = 0") != std::string::npos ? 1u : 0u);
  }
}

// An image that is burned names its burn address (0 given is one); a skipped
// image, forced or not, loads without it at 0.
TEST_F(LoadParaTest, BurnedImagesNameTheirBurnAddress) {
  // The placeholder takes the name of the section, so a refused case proves which image was
  // complained about and not just that the load failed.
  const std::string missing = "invalid config, [%s]burnaddr missing, image not skipped";
  struct Case {
    std::string text;
    const char* refused;  // the section named by the error line, nullptr: loads
  };
  // Each image is tried without an address, without one but skipped, or with address 0, to tell a
  // missing key from a given zero. The [system] case also skips the bootloader, so that the only
  // image to complain about is the system's.
  const std::vector<Case> cases = {
      {"[bootloader]\nblpath = bl.bin\n", "bootloader"},
      {"[bootloader]\nblpath = bl.bin\nblloadskip = 1\n", nullptr},
      {"[bootloader]\nblpath = bl.bin\nburnaddr = 0\n", nullptr},
      {"[bootld2]\nblpath = b2.bin\n", "bootld2"},
      {"[bootld2]\nblpath = b2.bin\nblloadskip = 1\n", nullptr},
      {"[control]\nprecfg_bootld2_loadskip = 1\n[bootld2]\nblpath = b2.bin\n", nullptr},
      {"[bootloader]\nblloadskip = 1\n[system]\nsyspath = s.bin\n", "system"},
      {"[system]\nsyspath = s.bin\nsysloadskip = 1\n", nullptr},
      {"[cp_system]\ncp_syspath = cp.bin\n", "cp_system"},
      {"[cp_system]\ncp_syspath = cp.bin\ncp_sysloadskip = 1\n", nullptr},
      // Appended resident and flexible images that are listed are burned.
      {"[res_a]\nappended_resident_idx = 0\nfilepath = img.bin\n", "res_a"},
      {"[res_a]\nappended_resident_idx = 0\nfilepath = img.bin\nloadskip = 1\n", nullptr},
      {"[control]\nprecfg_apnd_res_loadskip = 1\n[res_a]\nappended_resident_idx = 0\nfilepath = img.bin\n", nullptr},
      {"[res_a]\nappended_resident_idx = 0\nfilepath = none.bin\n", nullptr},
      {"[res_a]\nappended_resident_idx = 0\nfilepath = img.bin\nburnaddr = 0\n", nullptr},
      {"[flexfile0]\nfilepath = img.bin\nstorage_type = EFID01\n", "flexfile0"},
      {"[flexfile0]\nfilepath = img.bin\nstorage_type = EFID01\nburnaddr = 0\n", nullptr},
      {"[flexfile0]\nfilepath = img.bin\n", nullptr},  // address 0 in AP flash: left out
  };
  // The appended and flexible image cases need a file that exists. The none.bin case shows the
  // contrast: an appended image whose file is absent loads without a burn address.
  support::write_file(in_dir("img.bin"), support::Bytes(16, 0x5a));
  for (const auto& c : cases) {
    LogCapture log;
    ASSERT_EQ(load(c.text), c.refused ? tessary::ParameterError : 0) << c.text;
    if (c.refused) {
      EXPECT_TRUE(log.has(support::py::fmt(missing, c.refused))) << c.text;
      continue;
    }
    EXPECT_EQ(log.count("burnaddr missing"), 0u) << c.text;
    // In each case that loads, the four fixed records read 0, whether the key was absent or gave
    // 0. A stray address from an earlier load would show here.
    for (int64_t addr : {*st.blimg.burnaddr, *st.bl2img.burnaddr, *st.sysimg.burnaddr, *st.cp_sysimg.burnaddr})
      EXPECT_EQ(addr, 0) << c.text;
  }
}

// A burn address past 32 bits and a path holding a NUL byte are refused,
// naming the key, instead of loading as another address or file.
TEST_F(LoadParaTest, BurnAddressesAndPathsAreTakenWhole) {
  using namespace std::string_literals;
  // The second placeholder is the value exactly as the file gives it, so "100000000" is expected
  // back without a prefix.
  const std::string wide = "invalid config, [%s]burnaddr %s not a 32-bit number";
  struct Case {
    std::string text;
    std::string line;  // empty: loads
  };
  // 0xFFFFFFFF is the largest address that loads, and 0x100000000 is the first one refused. Cut to
  // 32 bits, 0x100900000 would turn into the plausible 0x900000. The check holds for skipped
  // images too, as the [system] case shows. Texts with a NUL byte need the s suffix, since a plain
  // literal would end at that byte.
  const std::vector<Case> cases = {
      {"[bootloader]\nblpath = bl.bin\nburnaddr = 0x100000000\n", support::py::fmt(wide, "bootloader", "0x100000000")},
      {"[system]\nsyspath = s.bin\nsysloadskip = 1\nburnaddr = 0x100900000\n",
       support::py::fmt(wide, "system", "0x100900000")},
      {"[res_a]\nappended_resident_idx = 0\nfilepath = img.bin\nburnaddr = 0x100900000\n",
       support::py::fmt(wide, "res_a", "0x100900000")},
      {"[flexfile0]\nfilepath = img.bin\nburnaddr = 0x100900000\n", support::py::fmt(wide, "flexfile0", "0x100900000")},
      {"[pkgflx0]\nfilepath = img.bin\nburnaddr = 100000000\n", support::py::fmt(wide, "pkgflx0", "100000000")},
      {"[bootloader]\nblpath = bl.bin\nburnaddr = 0xFFFFFFFF\n", ""},
      {"[bootloader]\nblpath = bl\0.bin\nburnaddr = 0\n"s, "invalid config, [bootloader]blpath holds a NUL byte"},
      {"[agentboot]\nagpath = ag\0.bin\n"s, "invalid config, [agentboot]agpath holds a NUL byte"},
      {"[security]\nprivkeyfile = k\0.pem\n"s, "invalid config, [security]privkeyfile holds a NUL byte"},
      {"[res_a]\nappended_resident_idx = 0\nfilepath = img\0.bin\nburnaddr = 0x900000\n"s,
       "invalid config, [res_a]filepath holds a NUL byte"},
      {"[pkgflx0]\nfilepath = img.bin\0\nburnaddr = 0x900000\n"s, "invalid config, [pkgflx0]filepath holds a NUL byte"},
  };
  support::write_file(in_dir("img.bin"), support::Bytes(16, 0x5a));
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(load(c.text), c.line.empty() ? 0 : tessary::ParameterError) << c.text;
    if (!c.line.empty()) { EXPECT_TRUE(log.has(c.line)) << c.text << log.text(); }
    // Only one case loads, so the expected address can be written here as a constant.
    if (c.line.empty()) { EXPECT_EQ(*st.blimg.burnaddr, 0xFFFFFFFF); }
  }
}

TEST_F(LoadParaTest, ResetDetectionAndTrace) {
  ASSERT_EQ(load(""), 0);
  // Refers into st, so c follows each load of the loop below without being fetched again.
  const TControl& c = st.control;
  EXPECT_EQ(c.detect, 0);
  EXPECT_EQ(c.detect_support_tips, "");
  EXPECT_EQ(c.dtr_logic, "");
  EXPECT_EQ(c.reset, 0);
  // For premptest and prmptime, -1 means that the key was absent. A -1 written in the file is
  // stored as 0xFFFFFFFF, so the two stay distinct.
  EXPECT_EQ(c.premptest, -1);
  EXPECT_EQ(c.prmptime, -1);
  EXPECT_EQ(c.trace, "0");
  EXPECT_EQ(c.trc_ser_int, 0);
  EXPECT_EQ(c.genhead, 0);
  EXPECT_EQ(c.externreset, "");
  EXPECT_EQ(c.atreset, "");
  EXPECT_EQ(c.atbaud, 9600);
  EXPECT_EQ(c.detcnt, 3);

  struct Case {
    std::string keys;
    int64_t detect, reset, premptest, prmptime, trc_ser;
    std::string tips;
  };
  // With detect on and no reset key, reset becomes 2, while a given reset = 0 is kept. The tips
  // are stored only when detection is on. A prmptime below 10 is raised to 10, so 5 becomes 10 and
  // 11 stays; -5 wraps to 4294967291 before that test and therefore passes it. The trc_ser value
  // is hexadecimal and wider than 32 bits: 1F is 31, and -1 stays signed.
  const std::vector<Case> cases = {
      {"detect = 1\ndetect_support_tips = press boot\n", 1, 2, -1, -1, 0, "press boot"},
      {"detect = 1\nreset = 0\nprmptime = 5\ntrc_ser = 1F\n", 1, 0, -1, 10, 31, ""},
      {"detect = 0\ndetect_support_tips = x\nprmptime = 11\ntrc_ser = 0x10\n", 0, 0, -1, 11, 16, ""},
      {"detect = -1\npremptest = -1\nprmptime = -5\ntrc_ser = -1\n", 0xFFFFFFFF, 2, 0xFFFFFFFF, 4294967291, -1, ""},
      {"detect = x\nreset = y\npremptest = z\nprmptime = w\ntrc_ser = g1\n", 0, 0, 0, 10, 0, ""},
      {"trc_ser =\n", 0, 0, -1, -1, 0, ""},
      {"trc_ser = 123456789abcdef\n", 0, 0, -1, -1, 0x123456789abcdef, ""},
  };
  for (const auto& k : cases) {
    ASSERT_EQ(load("[control]\n" + k.keys), 0) << k.keys;
    EXPECT_EQ(c.detect, k.detect) << k.keys;
    EXPECT_EQ(c.reset, k.reset) << k.keys;
    EXPECT_EQ(c.premptest, k.premptest) << k.keys;
    EXPECT_EQ(c.prmptime, k.prmptime) << k.keys;
    EXPECT_EQ(c.trc_ser_int, k.trc_ser) << k.keys;
    EXPECT_EQ(c.detect_support_tips, k.tips) << k.keys;
  }
}

TEST_F(LoadParaTest, AtCommands) {
  const std::string cmd = "at+qvrst=delay,200";
  struct Case {
    std::string keys;
    std::string atreset, assist, line;
  };
  // An accepted command is stored twice, each copy ended by CR LF. The atreset form is lower case
  // with a number behind the comma, so both the upper case text and "delay,data" are refused. A
  // present atreset shuts out atreset_cust even when its own value is empty.
  const std::vector<Case> cases = {
      {"atreset = " + cmd + "\n", cmd + "\r\n" + cmd + "\r\n", "", ""},
      {"atreset = AT+QVRST=DELAY,200\n", "", "", "invalid config, atreset:AT+QVRST=DELAY,200 , should config like"},
      {"atreset = at+qvrst=delay,data\n", "", "", "invalid config, atreset:at+qvrst=delay,data ,"},
      {"atreset =\natreset_cust = at+reboot\n", "", "", "invalid config, atreset: , should config like"},
      {"atreset_cust = at+reboot\n", "at+reboot\r\nat+reboot\r\n", "", "config atreset_cust :at+reboot "},
      {"atreset_cust = reboot\n", "", "", "should config atrest_cust like at+qvrst=delay,200"},
      {"assist_second_port_cmd = at+qvrst=delay,201\n", "",
       "at+qvrst=delay,201\r\nat+qvrst=delay,201\r\n", ""},
      {"assist_second_port_cmd = cat\n", "", "cat\r\ncat\r\n", ""},
      {"assist_second_port_cmd = AT+X\n", "", "",
       "invalid config, assist_second_port_cmd:AT+X , should config assist_second_port_cmd like at+qvrst=delay,201"},
      {"assist_second_port_cmd = at;at\n", "", "", "invalid config, assist_second_port_cmd:at;at ,"},
      {"assist_second_port_cmd =\n", "", "", "invalid config, assist_second_port_cmd: ,"},
  };
  for (const auto& k : cases) {
    LogCapture log;
    // A refused command never fails the load. It is logged, the field stays empty and the result
    // is still 0, so a caller has to look at the field itself.
    ASSERT_EQ(load("[control]\n" + k.keys), 0) << k.keys;
    EXPECT_EQ(st.control.atreset, k.atreset) << k.keys;
    EXPECT_EQ(st.control.assist_second_port_cmd, k.assist) << k.keys;
    if (!k.line.empty()) { EXPECT_TRUE(log.has(k.line)) << k.keys << log.text(); }
  }
  // The command has 18 characters, so two copies with two bytes of line end each make 18 * 2 + 4 =
  // 40.
  EXPECT_EQ(cmd.size() * 2 + 4, 40u);
}

TEST_F(LoadParaTest, LinkTimingAndDownloadFeatures) {
  struct Case {
    std::string keys;
    int64_t preamble, wait, detect_time;
    std::vector<std::string> lines;
  };
  // The accepted ranges are 8 to 16 for max_preamble_cnt, 2 to 5 for msg_waittime and 6 to 60 for
  // prempt_detect_time. Clamping works on the number as read: "many" reads as 0 and is reported as
  // too small, whereas -1 wraps to 4294967295 and is reported as too large.
  const std::vector<Case> cases = {
      {"", 16, 5, 6, {}},
      {"max_preamble_cnt = 3\nmsg_waittime = 0\nprempt_detect_time = 5\n", 8, 2, 6,
       {"max_preamble_cnt too small 3, set to 8", "msg_waittime too small 0, set to 2",
        "prempt_detect_time too small 5, set to 6"}},
      // Above its range the detection time falls back to 6, not 60.
      {"max_preamble_cnt = 20\nmsg_waittime = 6\nprempt_detect_time = 61\n", 16, 5, 6,
       {"max_preamble_cnt too large 20, set to 16", "msg_waittime too large 6, set to 5",
        "prempt_detect_time too large 61, set to 6"}},
      {"max_preamble_cnt = 12\nmsg_waittime = 2\nprempt_detect_time = 60\n", 12, 2, 60, {}},
      {"max_preamble_cnt = many\n", 8, 5, 6, {"max_preamble_cnt too small 0, set to 8"}},
      {"max_preamble_cnt = -1\nmsg_waittime = -1\nprempt_detect_time = -1\n", 16, 5, 6,
       {"max_preamble_cnt too large 4294967295, set to 16", "prempt_detect_time too large 4294967295, set to 6"}},
  };
  for (const auto& k : cases) {
    LogCapture log;
    ASSERT_EQ(load("[control]\n" + k.keys), 0) << k.keys;
    EXPECT_EQ(st.control.max_preamble_cnt, k.preamble) << k.keys;
    EXPECT_EQ(st.control.msg_waittime, k.wait) << k.keys;
    EXPECT_EQ(st.control.prempt_detect_time, k.detect_time) << k.keys;
    for (const auto& l : k.lines) EXPECT_TRUE(log.has(l)) << l << log.text();
    // Defaults and values at the edge of a range, such as 2 and 60, must pass without any
    // adjustment being logged.
    if (k.lines.empty()) { EXPECT_FALSE(log.has(" set to ")) << log.text(); }
  }
  // A pullup_qspi other than 1 gives 0, while lpc_recover_en and dribble_dld_en keep any number,
  // here 7. The remap address is decimal, unlike the burn addresses: 0x20000 does not read and
  // gives 0, and the next load gives the same address as 131072.
  ASSERT_EQ(load("[test]\ntest_protocol = magic\n[control]\nlpc_recover_en = 7\npullup_qspi = 2\n"
                 "remap_dld_addr = 0x20000\ndribble_dld_en = 7\n"),
            0);
  EXPECT_EQ(st.control.test_protocol, "magic");
  EXPECT_EQ(st.control.lpc_recover_en, 7);
  EXPECT_EQ(st.control.pullup_qspi, 0);
  EXPECT_EQ(st.control.remap_dld_addr, 0);
  EXPECT_EQ(st.control.dribble_dld_en, 7);
  ASSERT_EQ(load("[control]\npullup_qspi = 1\nremap_dld_addr = 131072\n"), 0);
  // The [test] section is absent from the second file, so the protocol text of the first load must
  // be gone.
  EXPECT_EQ(st.control.test_protocol, "");
  EXPECT_EQ(st.control.pullup_qspi, 1);
  EXPECT_EQ(st.control.remap_dld_addr, 131072);
}

TEST_F(LoadParaTest, SecureDownloadRules) {
  struct Case {
    std::string text;
    int64_t ret, upg;
    std::string line;
  };
  // Added to the cases that need the bootloader skipped. It also shows which check comes first:
  // the first case has the skip and still fails on bl1_sec_dld_support.
  const std::string skip = "[bootloader]\nblloadskip = 1\n";
  // Only a forbid_burn_imgbl1 of exactly 1 brings the rule into force. It then needs
  // bl1_sec_dld_support to be nonzero, 2 included, and the bootloader skipped, and it resets
  // sec_dld_blimg_develop_upg_en to 0. With a value of 2 nothing is demanded, and the upgrade
  // value 3 is kept.
  const std::vector<Case> cases = {
      {"[control]\nforbid_burn_imgbl1 = 1\n" + skip, tessary::ParameterError, 0,
       "LoadPara fail, bl1_sec_dld_support(0), but forbid_burn_imgbl1  configured 1"},
      {"[control]\nforbid_burn_imgbl1 = 1\nbl1_sec_dld_support = 1\n", tessary::ParameterError, 0,
       "LoadPara fail, forbid_burn_imgbl1(1), but blskip not  configured 1"},
      {"[control]\nforbid_burn_imgbl1 = 1\nbl1_sec_dld_support = 1\nsec_dld_blimg_develop_upg_en = 1\n" + skip, 0, 0,
       "LoadPara, forbid_burn_imgbl1(1), sec_dld_blimg_develop_upg_en ignored"},
      {"[control]\nforbid_burn_imgbl1 = 1\nbl1_sec_dld_support = 2\n" + skip, 0, 0,
       "LoadPara forbid_burn_imgbl1  configured 1"},
      {"[control]\nforbid_burn_imgbl1 = 2\nsec_dld_blimg_develop_upg_en = 3\n", 0, 3,
       "LoadPara forbid_burn_imgbl1  configured 2"},
      {"[control]\nforbid_burn_imgbl1 = yes\n", 0, 0, "LoadPara forbid_burn_imgbl1  configured 0"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(load(c.text), c.ret) << c.text;
    // The upgrade value is compared only after a successful load, since a refused one may stop
    // before that key is settled.
    if (c.ret == 0) { EXPECT_EQ(st.control.sec_dld_blimg_develop_upg_en, c.upg) << c.text; }
    EXPECT_TRUE(log.has(c.line)) << c.text << log.text();
  }
}

TEST_F(LoadParaTest, RomVersionsAndAutomaticMode) {
  LogCapture log;
  // Versions are 64-bit hexadecimal numbers with or without a prefix. List entries are separated
  // by ";" and their outer blanks are dropped. The entry of sixteen F digits is the largest value
  // that fits, so the lists must hold unsigned 64-bit numbers.
  ASSERT_EQ(load("[control]\nrom_version = 0000000103030000\nrom_version_append_list = 0000000203030000;"
                 " 0x0000000303030000 \nbl1ro_version_append_list = FFFFFFFFFFFFFFFF\nbl1ro_version = 0x1F\n"
                 "auto_disconnect = reset,poweroff\nautomode_not_support = 7\nsec_nego_force_creat_test = 1\n"),
            0);
  const TControl& c = st.control;
  EXPECT_EQ(c.rom_version_int, 0x103030000);
  EXPECT_EQ(c.rom_version_int_append_list, (std::vector<uint64_t>{0x203030000, 0x303030000}));
  EXPECT_EQ(c.bl1ro_version_int_append_list, (std::vector<uint64_t>{0xFFFFFFFFFFFFFFFF}));
  EXPECT_EQ(c.bl1ro_version_int, 0x1F);
  EXPECT_EQ(c.auto_terminate_list, "reset,poweroff");
  EXPECT_EQ(c.automode_not_support, 7);
  EXPECT_EQ(c.sec_nego_force_creat_test, 1);
  EXPECT_TRUE(log.has("rom_version_int append 203030000"));
  EXPECT_TRUE(log.has("rom_version_int append 303030000"));
  EXPECT_TRUE(log.has("bl1ro_version_int_append_list append ffffffffffffffff"));
  EXPECT_TRUE(log.has("bl1ro_version_int:\t\t1f"));

  // Loading a bare section shows that neither the versions nor the lists carry over from the load
  // before.
  ASSERT_EQ(load("[control]\n"), 0);
  EXPECT_EQ(c.rom_version_int, 0);
  EXPECT_TRUE(c.rom_version_int_append_list.empty());
  EXPECT_EQ(c.bl1ro_version_int, 0);
  EXPECT_EQ(c.auto_terminate_list, "");

  // A version that is no hexadecimal number ends the load with its value named.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"rom_version =\n", "option[rom_version] value[]"},
      {"rom_version = -1\n", "option[rom_version] value[-1]"},
      {"rom_version = 10000000000000000\n", "option[rom_version] value[10000000000000000]"},
      {"bl1ro_version = v1\n", "option[bl1ro_version] value[v1]"},
      {"rom_version_append_list = 1;2;\n", "option[rom_version_append_list] value[]"},
  };
  for (const auto& [keys, line] : bad) {
    LogCapture one;
    EXPECT_EQ(load("[control]\n" + keys), tessary::ParameterError) << keys;
    EXPECT_TRUE(one.has("invalid config, section[control] " + line)) << one.text();
  }
  // The last bad case stored 1 and 2 before it reached the empty entry, and the refused load still
  // committed them.
  EXPECT_EQ(c.rom_version_int_append_list, (std::vector<uint64_t>{1, 2}));
}

TEST_F(LoadParaTest, RunTimeControlGatesAndBurnProtection) {
  // One key text serves both loads below, so any difference in the records comes from
  // pr_runtime_ctrl_en alone.
  const std::string all =
      "chip_ctl_para_en = 1\nverify_flash_size_need = 1\nboard_ctl_para_en = 1\nio_vol_18_or_33 = 1\n"
      "ext_flash_freq_seq = 3\next_flash_pwrctl_need = 1\next_flash_pwrctl_gpio = 9\next_flash_pwrctl_dly = 5\n";
  // The outer gate opens only with 1. The value 2 is stored as 0, and none of the keys behind it
  // are read.
  ASSERT_EQ(load("[control]\npr_runtime_ctrl_en = 2\n" + all), 0);
  const TControl& c = st.control;
  EXPECT_EQ(c.pr_runtime_ctrl_en, 0);
  EXPECT_EQ(c.chip_ctl_para_en, 0);
  EXPECT_EQ(c.ext_flash_pwrctl_gpio, 0);
  ASSERT_EQ(load("[control]\npr_runtime_ctrl_en = 1\n" + all), 0);
  // The last value, ext_flash_pctlgpio_lvl, is not in the text: 1 is what it takes when the gates
  // are open and the key is absent.
  EXPECT_EQ(std::vector<int64_t>({c.chip_ctl_para_en, c.verify_flash_size_need, c.board_ctl_para_en,
                                  c.io_vol_18_or_33, c.ext_flash_freq_seq, c.ext_flash_pwrctl_need,
                                  c.ext_flash_pwrctl_gpio, c.ext_flash_pwrctl_dly, c.ext_flash_pctlgpio_lvl}),
            std::vector<int64_t>({1, 1, 1, 1, 3, 1, 9, 5, 1}));
  // A closed gate leaves the keys behind it as they were.
  ASSERT_EQ(load("[control]\npr_runtime_ctrl_en = 1\nchip_ctl_para_en = 0\nverify_flash_size_need = 0\n"
                 "board_ctl_para_en = 1\n"),
            0);
  // The 1 comes from the previous load, because chip_ctl_para_en = 0 keeps the new
  // verify_flash_size_need = 0 from being read. The board gate is open, so its absent keys do fall
  // back to 0.
  EXPECT_EQ(c.verify_flash_size_need, 1);
  EXPECT_EQ(c.io_vol_18_or_33, 0);
  EXPECT_EQ(c.ext_flash_pwrctl_gpio, 0);

  // A given 0 is kept as a wait count, while an unreadable value takes the default of 10. The load
  // after it shows that the other count defaults to 5.
  ASSERT_EQ(load("[control]\ndld_upg_ctrl_valid = 1\ndld_upg_connwait_100ms_cnt = 0\n"
                 "dld_upg_ctrlwait_100ms_cnt = x\n"),
            0);
  EXPECT_EQ(c.dld_upg_ctrl_valid, 1);
  EXPECT_EQ(c.dld_upg_connwait_100ms_cnt, 0);
  EXPECT_EQ(c.dld_upg_ctrlwait_100ms_cnt, 10);
  ASSERT_EQ(load("[control]\n"), 0);
  EXPECT_EQ(c.dld_upg_connwait_100ms_cnt, 5);

  struct Case {
    std::string text;
    int64_t mode, corrupt;
    size_t info_lines, error_lines, trim_lines;
  };
  // Mode 1 together with a skipped bootloader is flagged and logged as an error, but the load
  // still succeeds, so code that uses the mode has to look at atom_burn_prot_bl1skip_corrupt. The
  // information line appears when the key is present, even at 0, and not when it is absent.
  const std::vector<Case> cases = {
      {"[control]\natom_burn_protect_mode = 1\n[bootloader]\nblloadskip = 1\n", 1, 1, 1, 1, 0},
      {"[control]\natom_burn_protect_mode = 0\nbreqi_trimdump_test_mode = 0\n[bootloader]\nblloadskip = 1\n", 0, 0,
       1, 0, 1},
      {"[control]\natom_burn_protect_mode = 2\n", 2, 0, 1, 0, 0},
      {"[bootloader]\nblloadskip = 1\n", 0, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    LogCapture log;
    ASSERT_EQ(load(k.text), 0) << k.text;
    EXPECT_EQ(c.atom_burn_protect_mode, k.mode) << k.text;
    EXPECT_EQ(c.atom_burn_prot_bl1skip_corrupt, k.corrupt) << k.text;
    EXPECT_EQ(log.count("LoadPara, atom_burn_protect_mode "), k.info_lines) << k.text;
    EXPECT_EQ(log.count("atom_burn_protect_mode active, but [bootloader]blskip=1, corrupt"), k.error_lines);
    EXPECT_EQ(log.count("LoadPara breqi_trimdump_test_mode 0 "), k.trim_lines);
  }
}

TEST_F(LoadParaTest, EntryChecks) {
  // The file itself is valid, so each refusal below comes from the request and not from the
  // contents. Only the last case points at another path.
  support::write_file(cfg, support::to_bytes("[config]\n"));
  struct Case {
    std::function<void(Args&)> set;
    int64_t ret;
    std::string line;
  };
  // Each setter spoils a request that would pass. An assigned kind of 0 or 3 is refused, and so is
  // a package run that never chose its step. The same run with the preparation step chosen loads
  // with 0.
  const std::vector<Case> cases = {
      {[](Args& a) { a.tLdCallPara.reset(); }, tessary::ParameterError, "LoadPara tLdCallPara not exist"},
      {[](Args& a) { a.tLdCallPara->cur_assigned_para = 0; }, tessary::ParameterError,
       "LoadPara tLdCallPara.ChkParaAssValid False"},
      {[](Args& a) { a.tLdCallPara->cur_assigned_para = 3; }, tessary::ParameterError,
       "LoadPara tLdCallPara.ChkParaAssValid False"},
      {[](Args& a) { a.tLdCallPara->SetP2ICallAssPara(); }, tessary::ParameterError,
       " TestAndSetP2ILdStat p2iload_cur_step 0 err"},
      {[](Args& a) {
         a.tLdCallPara->SetP2ICallAssPara();
         a.tLdCallPara->SetP2IPrepLdStep();
       },
       0, " TestAndSetP2ILdStat Entry"},
      {[](Args& a) { a.cfgfile = "/nonexistent/config.ini"; }, tessary::FileNotExistErr,
       "LoadPara failed, cfgfile(/nonexistent/config.ini) not exist"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since the setters and the load counters change the shared call
    // record.
    Args a = args();
    c.set(a);
    LogCapture log;
    EXPECT_EQ(LoadPara(a), c.ret) << c.line;
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
  // A package-to-image run counts its loads per step: a second load in the
  // product-selection step is refused.
  Args p2i = args();
  p2i.tLdCallPara->SetP2ICallAssPara();
  p2i.tLdCallPara->SetP2IPrSelGenLdStep();
  // This direct call counts as the first load of the step. LoadPara makes the same call itself, so
  // it arrives as the second: the hit count becomes 2 and the error count 1.
  EXPECT_EQ(p2i.tLdCallPara->TestAndSetP2ILdStat(), 1);
  LogCapture log;
  EXPECT_EQ(LoadPara(p2i), tessary::ParameterError);
  EXPECT_TRUE(log.has(" TestAndSetP2ILdStat prsel_gen_step err"));
  EXPECT_TRUE(log.has("LoadPara tLdCallPara.TestAndSetP2ILdStat False"));
  EXPECT_EQ(p2i.tLdCallPara->p2iload_prselgen_hitcnt, 2);
  EXPECT_EQ(p2i.tLdCallPara->p2iload_prselgen_hiterr, 1);
  Args prep = args();
  prep.tLdCallPara->SetP2ICallAssPara();
  prep.tLdCallPara->SetP2IPrepLdStep();
  // The preparation step is more lenient than product selection: a second load is counted as an
  // error, but the call still returns 1.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(prep.tLdCallPara->TestAndSetP2ILdStat(), 1);
  EXPECT_EQ(prep.tLdCallPara->p2iload_prepstep_hiterr, 1);
}

TEST_F(LoadParaTest, DigestOnlyAfterSuccessAndChannelRestored) {
  // Two lines with the same port make this file fail after it was read, which is the case where a
  // digest could be recorded too early.
  const std::string bad = "[config]\nline_0_com = A\nline_1_com = A\n# " + std::to_string(getpid()) + "\n";
  support::write_file(cfg, support::to_bytes(bad));
  Args a = args();
  EXPECT_EQ(LoadPara(a), tessary::LineParaPortCorruptError);
  const auto sha = support::sha256(support::to_bytes(bad));
  // A recorded digest would make the gate take the same bad text for one already loaded, so the
  // history must not hold it. The request stays without a digest and a parsed configuration as
  // well.
  EXPECT_NE(GetHisDigest(), std::optional<support::Bytes>(sha));
  EXPECT_FALSE(a.curdigest.has_value());
  EXPECT_FALSE(a.cur_conf_parsed);

  const std::string good = "[config]\nline_0_com = A\n# " + std::to_string(getpid()) + "\n";
  support::write_file(cfg, support::to_bytes(good));
  ASSERT_EQ(LoadPara(a), 0);
  EXPECT_EQ(GetHisDigest(), std::optional<support::Bytes>(support::sha256(support::to_bytes(good))));
  EXPECT_EQ(a.curdigest, support::sha256(support::to_bytes(good)));
  ASSERT_TRUE(a.cur_conf_parsed);
  // On the first successful load there is no earlier parse, so both pointers name the same object.
  // The second load moves only the current one.
  EXPECT_EQ(a.prev_conf_parsed, a.cur_conf_parsed);

  // A second load of the same record keeps the first parse as the previous one.
  const auto first = a.cur_conf_parsed;
  ASSERT_EQ(LoadPara(a), 0);
  EXPECT_EQ(a.prev_conf_parsed, first);
  EXPECT_NE(a.cur_conf_parsed, first);
  // However a load ends, the channel is on afterwards.
  channel()->setOff();
  Args fail = args();
  // The load fails before any file is read, the earliest exit that still has to switch the channel
  // back on.
  fail.cfgfile = "/nonexistent.ini";
  EXPECT_EQ(LoadPara(fail), tessary::FileNotExistErr);
  EXPECT_EQ(channel()->getOff(), 0);
}

TEST_F(LoadParaTest, ExampleConfiguration) {
  // The example's text is copied into the test's own folder by load(), so its relative paths are
  // expected under dir and not under the examples folder. The images and keys named in it need not
  // exist for the load to pass.
  const std::string text = support::read_text_file(std::string(FLASH_SOURCE_DIR) + "/examples/config.ini", 1 << 20);
  ASSERT_EQ(load(text), 0);
  EXPECT_EQ(lines(), (std::vector<Line>{{0, "/dev/ttyFLASH0", ""}, {1, "/dev/ttyFLASH1", ""},
                                        {2, "/dev/ttyFLASH2", ""}, {3, "/dev/ttyFLASH3", ""}}));
  EXPECT_EQ(st.lineconfig.linenum, 4);
  EXPECT_EQ(st.config.baud, 115200);
  EXPECT_EQ(st.config.agbaud, 0);
  EXPECT_EQ(st.config.snd_ass_port_baud, 115200);
  const TSecurity& s = st.security;
  EXPECT_EQ(s.ghash, 1);
  EXPECT_EQ(s.curve_type, "curve_256");
  EXPECT_EQ(s.use_key_union, 0);
  EXPECT_EQ(s.privkeyfilebl, dir + "/keys/secp256k1/key_priv.pem");
  EXPECT_EQ(s.pubkeyfile, dir + "/keys/secp256k1/key_pub.pem");
  EXPECT_EQ(st.agimg.ag, dir + "/images/agentboot.bin");
  EXPECT_EQ(st.agimg.aghead, "");
  EXPECT_EQ(st.blimg.bl, dir + "/images/bootloader.bin");
  EXPECT_EQ(st.blimg.burnaddr, 0x800000);
  EXPECT_EQ(st.blimg.blskip, 0);
  EXPECT_EQ(st.sysimg.sys, dir + "/images/system.bin");
  EXPECT_EQ(st.sysimg.burnaddr, 0x900000);
  EXPECT_EQ(st.bl2img.bootloader2_support, 0);
  EXPECT_EQ(st.cp_sysimg.cpsys_support, 0);
  const TControl& c = st.control;
  EXPECT_EQ(c.detect, 0);
  EXPECT_EQ(c.reset, 0);
  EXPECT_EQ(c.msg_waittime, 3);
  EXPECT_EQ(c.max_preamble_cnt, 16);
  EXPECT_EQ(c.rom_version_int, 0x303030000);
  EXPECT_EQ(c.auto_terminate_list, "reset,poweroff,resetdldboot");
  EXPECT_EQ(c.test_protocol, "");
  EXPECT_EQ(st.config.filter_embedusb, 0);
  // The example gives no id list, so only the built-in pair is present.
  EXPECT_EQ(st.config.embedusb_hwid_list.size(), 1u);
}

TEST_F(LoadParaTest, SubLoaderFailuresEndTheLoad) {
  struct Case {
    std::string text;
    int64_t ret;
    std::string line;
  };
  // The codes returned differ: the storage error is passed through as UnknownExtStorError, while
  // failures of appended and flexible images come back as ParameterError, with the inner code only
  // in the log.
  const std::vector<Case> cases = {
      {"[storage_cfg]\next_stor_info = NAME:XX,BASE_LNA:0,BASE_SIZE:1\n", tessary::UnknownExtStorError,
       "invalid config, LoadStorCfg fail 63"},
      {"[res0]\nappended_resident_idx = 0\n", tessary::ParameterError,
       "LoadPara LoadAppendResImgs failed, ret (0x2)"},
      {"[flexfile0]\nfilepath = f.bin\nburnaddr = zz\n", tessary::ParameterError, "LoadPara fail, LoadFlex error 2"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Args a = args();
    // The request is built here instead of through load(), because the test has to see afterwards
    // that a failed load left its curdigest unset.
    support::write_file(cfg, support::to_bytes(c.text + "# " + std::to_string(getpid()) + "\n"));
    EXPECT_EQ(LoadPara(a), c.ret) << c.text;
    EXPECT_TRUE(log.has(c.line)) << c.text << log.text();
    EXPECT_FALSE(a.curdigest.has_value());
  }
}

// A load makes its record and records from the file and the request alone:
// the committed records and the request stay as they were, whatever the
// outcome; the host's loads commit theirs.
TEST_F(LoadParaTest, ALoadCommitsNothing) {
  ASSERT_EQ(load("[config]\nbaud = 9600\n"), 0);
  const auto before = CommittedRecords();
  // One text loads and the other is refused, since neither outcome may touch the committed
  // records.
  for (const std::string& text : {std::string("[config]\nbaud = 921600\n"), std::string("[res0]\nappended_resident_idx = 0\n")}) {
    support::write_file(cfg, support::to_bytes(text + "# " + std::to_string(getpid()) + "\n"));
    const Args request = args();
    const LoadResult r = Load(cfg, request);
    // This compares the pointers, so even replacing the records by an equal copy would be noticed.
    EXPECT_EQ(CommittedRecords(), before) << text;
    EXPECT_FALSE(request.curdigest.has_value()) << text;
    // Load hands back its request copy and records after a failure too. The code tells whether
    // they are complete, so it has to be looked at first.
    ASSERT_TRUE(r.loaded.args && r.loaded.records) << text;
    if (r.code == 0) {
      EXPECT_EQ(r.loaded.records->config.baud, 921600);
      EXPECT_EQ(*r.loaded.args->baud, 921600);
      EXPECT_TRUE(r.loaded.args->tTransPara);
    } else {
      EXPECT_EQ(r.code, tessary::ParameterError);
    }
  }
  EXPECT_EQ(CommittedRecords()->config.baud, 9600);
  ASSERT_EQ(load("[config]\nbaud = 921600\n"), 0);
  // LoadPara does commit, and it puts a new records object in place. The one held in before keeps
  // its old contents for whoever still uses it.
  EXPECT_NE(CommittedRecords(), before);
  EXPECT_EQ(st.config.baud, 921600);
}
