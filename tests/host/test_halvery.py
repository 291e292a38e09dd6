"""Halvery as the configuration loader uses it: load, copies, selection."""
import copy
import json
import os

import Halvery
import Sallow
import Tessary


def write(path, obj_or_text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(obj_or_text if isinstance(obj_or_text, str) else json.dumps(obj_or_text))


def product(name, folder, **extra):
    p = {"prod_name": name, "specific_info": {"ap_flash_spec_images": "a.bin b.bin"},
         "base_uart_config_file": os.path.join(folder, "uart.ini"),
         "base_usb_config_file": os.path.join(folder, "usb.ini"),
         "storage_info": [{"NAME": "AP", "BASE_LNA": "0x800000", "BASE_SIZE": "0x400000"},
                          {"NAME": "EF01", "BASE_LNA": "10000000", "BASE_SIZE": "0x100000"}]}
    p.update(extra)
    return p


def test_load_copies_and_selection(tmp_path):
    folder = str(tmp_path)
    for n in ("uart.ini", "usb.ini"):
        write(os.path.join(folder, n), "[s]\n")
    local = os.path.join(folder, "PRMgrCfg.json")
    write(local, {"further_sec_cfg": {"pre_sec_verify_en": 1},
                  "product_sets": [product("P1", folder), product("P2", folder)]})
    args = Tessary.Args()
    args.prmgrcfg_path = local
    assert Halvery.LoadPrMgrProc(args) == 0
    frame = args.tHalvery
    assert frame.GetLoadStat() == 1
    assert list(frame.product_dict) == ["P1", "P2"]
    assert frame.GetFurtherSecCfg().GetPreSecVerifyEn() == 1
    assert frame.GetPrMgrCfgDigest() == Halvery.GetCmnFileCfgDigest(local)
    p1 = frame.GetSelProd("P1")
    assert p1.GetOptStor(Tessary.StorTpStrAp).GetBaseLNA() == 0x800000
    ext = p1.GetExtStorDict()
    assert list(ext) == ["EF01"] and isinstance(ext["EF01"], Sallow.StorResClass)
    assert ext["EF01"].base_lna == 0x10000000
    assert p1.GetApSpecImg() == "a.bin b.bin"

    dup = copy.deepcopy(frame)
    dup.GetSelProd("P1").name = "other"
    assert frame.GetSelProd("P1").name == "P1"

    sel = Halvery.SelPrFrMSFCallPara()
    sel.selected_product = "P2"
    assert Halvery.GetSelProdFrLX(tSelPrFrLX=sel, tXPKFrm=Halvery.HalveryClass(), tLocalFrm=frame) == 1
    assert (sel.select_product_finded, sel.select_product_loc_or_xpk) == (1, 0)
    assert sel.tProductSel.GetBaseUartCfgPath() == os.path.join(folder, "uart.ini")

    # No package file: an empty, unloaded frame and result 0.
    args.xpk_prmgrcfg_path = ""
    assert Halvery.LdXPKPrMgrProc(args) == 0
    assert args.tXPKPRFrm.GetLoadStat() == 0 and not args.tXPKPRFrm.product_dict


def test_frame_loader_refusals(tmp_path):
    path = str(tmp_path / "p.json")
    args = Tessary.Args()
    args.prmgrcfg_path_para = path
    frame = Halvery.HalveryClass()
    assert frame.LoadPrMgrCfg(args) == Tessary.FileNotExistErr
    write(path, "\ufeff{}")
    assert frame.LoadPrMgrCfg(args) == Tessary.FileCheckErr
    write(path, '{"product_sets": [{"specific_info": {}}]}')
    assert frame.LoadPrMgrCfg(args=args) == Tessary.ParameterError
    stor = Sallow.StorResClass()
    assert frame.LoadStorageItem({"NAME": "EF1", "BASE_LNA": " 0X10 ", "BASE_SIZE": "20"}, stor) == 0
    assert (stor.name, stor.base_lna, stor.base_size) == ("EF1", 16, 32)
    assert frame.LoadFurtherSecCfg({"further_sec_cfg": {"breq_ag_secdld_verirfy_en": True}}) == 0
    assert frame.GetFurtherSecCfg().GetBREQIAsdvEn() == 1
