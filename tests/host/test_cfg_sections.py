"""The section loaders as the host reaches them: records the host made are
filled in place, and nothing the host holds points into the module."""
import copy
import hashlib
import json

import Halvery
import Quillet
import Sallow


def parsed(tmp_path, text):
    cfg = tmp_path / "config.ini"
    cfg.write_text(text)
    assert Quillet.SetTopCfgFile(str(cfg)) == 0
    conf = Quillet.IniDocument()
    conf.read_string(text)
    args = Quillet.Args()
    args.tLdCallPara = Quillet.LdCallParaClass()
    return args, conf


def test_ext_storage_item_fills_the_host_record():
    stor = Sallow.StorResClass()
    assert Quillet.ParseIniExtStorItem("BASE_SIZE:400000,NAME:EFID01,BASE_LNA:0x10000000", stor) == 0
    assert (stor.name, stor.base_lna, stor.base_size) == ("EFID01", 0x10000000, 0x400000)
    assert Quillet.ParseIniExtStorItem("NAME:EF1,BASE_LNA:0,BASE_SIZE:1", Sallow.StorResClass()) == 2


def test_choice_list_into_a_host_image(tmp_path):
    (tmp_path / "a.bin").write_bytes(bytes(range(32)))
    (tmp_path / "b.bin").write_bytes(bytes(32))
    args, conf = parsed(tmp_path, "[flexfile1]\nfilepath = a.bin\nindex0_chipid = 0a0b\nindex0_compseq = 1:0102\n"
                                  "filepath1 = b.bin\nindex1_chipid = 0c0d\n")
    img = Quillet.TFleximg()
    img.flexname = "flexfile1"
    img.select_chipid_mode = "file_chipid_by_ordered_index"
    assert Quillet.LoadFlxChocByOrderedIndex(args, conf, img) == 0
    items = img.flx_choice_item_list
    assert [tuple(i) for i in items] == [("0a0b", str(tmp_path / "a.bin")), ("0c0d", str(tmp_path / "b.bin"))]
    assert img.choice_universal_data_size == 32
    kept = copy.deepcopy(img)
    img.ClrAllChoiceInfo()
    assert len(kept.flx_choice_item_list) == 2 and len(img.flx_choice_item_list) == 0
    assert Quillet.CompSeqFlxChocFile(args, str(tmp_path / "a.bin"), "1:0103", 1) == 0x1001


def test_package_frame_lands_on_the_host_args(tmp_path):
    xpk = tmp_path / "xpk"
    xpk.mkdir()
    (xpk / "uart.ini").write_text("[a]\n")
    (xpk / "usb.ini").write_text("[a]\n")
    prmgr = xpk / "PRMgrCfg.json"
    prmgr.write_text(json.dumps({"product_sets": [{"prod_name": "P1", "specific_info": {},
                                                   "base_uart_config_file": "uart.ini",
                                                   "base_usb_config_file": "usb.ini"}]}))
    digest = hashlib.sha256(prmgr.read_bytes()).hexdigest()
    rec = "%s@hash:%s@SelPrd:P1" % (prmgr, digest)
    args, conf = parsed(tmp_path, "[package_info]\nselect_product_support = 1\npkg_bins_regen_targetdir = r\n"
                                  "old_package_defined_product = P0\nselected_product = P1\n"
                                  "selected_base_inicfg_type = usb\nselected_xpk_prmgrcfg_rec = " + rec + "\n")
    args.tHalvery = Halvery.HalveryClass()
    assert Quillet.LoadPkgInfo(args, conf) == 0
    assert args.xpk_prmgrcfg_path == str(prmgr)
    assert args.tXPKPRFrm.GetLoadStat() == 1
    # A changed file: the frame is emptied, then loaded again from the recorded path.
    prmgr.write_text(prmgr.read_text() + " ")
    assert Quillet.LdPkgSubSelXPKRec(args, conf) == 0
    assert args.xpk_prmgrcfg_path == str(prmgr)
    assert args.tXPKPRFrm.GetLoadStat() == 1
