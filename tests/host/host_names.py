"""The names a host script reaches on the modules, one row per owner: every
owner the host reaches and the names it is given there. A callable is
given with its parameter names after self, in order (a class: those of its
constructor); a bare callable takes none; any other bare name is an
attribute. The loader managers share one row, as do the fuse records and
the raw fuse-bit cells; the run-time control classes of Ferrit are also
Osmund's and Torvane's."""

LPC_NAMES = """
    ChkBl1LastNegoRspSecMd ChkBl1SecDldCfgSup ChkBl1SecDldLastNegoSuc GetBl1SecCIDV GetBl1SecNCIDV GetDetectMode
    GetSyncStat LPBl1CSecDldCtxNegoCall(args, tFlashBl1SecDldCtx) LPCBurnOneExtTrig(args, tLPCOptPara)
    LPCBurnOneTrig(args) LPCCatchChipInfo(args, tCatchedChipInfo)
    LPCEFuse305MSubV0SecEnRd_deprecated(args, tSecCtlCtx) LPCEFuse305MSubV0SecPubKRd_deprecated(args, tSecCtlCtx)
    LPCEFuse305MSubV0SecRead_deprecated(args, tSecCtlCtx) LPCEFuse305MSubV1SecEnRd_deprecated(args, tSecCtlCtx)
    LPCEFuseBurn(args) LPCEFuseDumpFile(args) LPCEFuseGeneralSecRead(args, tSecCtlCtx) LPCEFuseRawBitsBurn(args)
    LPCEFuseRawBitsBurn_v0_deprecated(args) LPCEFuseRawBitsRead(args) LPCEFuseRead(args)
    LPCETCBurnExtImgTrig(args, tBurnExtImgIE) LPCETCEFStorErsStep(args, tETCErsEFStorIE) LPCETCEraseEFStor(args)
    LPCETCRunTmCfg(args, tPrRunTmCtl) LPCETCSetTermMd(args) LPCExtendCmdProc(args, tCmdCell)
    LPCExtStorBlk64KExtendRd(args, tExtStorBlkRdCallMgr) LPCExtStorRead(args) LPCFlashErase(args)
    LPCFlashEraseStep(args, StepEraseCell) LPCFlhBlk64KRd(args) LPCGetBurnStat(args) LPCMemRd(args)
    LPCMemRdFlashTest(args) LPCMemWr(args) LPCMiscFetch(args, tMiscFetchCtx) LPCMiscPlatBitsFetch(args, tSecCtlCtx)
    LPCMiscPubKInfoFetch(args, tSecCtlCtx) LPCReadUUID(args) LPCSyncProcess(args) LPCSyncProcessHandler(ser)
    LPCSysReset(args) LPCTurnBl1SecDld(args) max_preamble_cnt ModName MsgProcess(Ser, Cmd, Rsp, Info) ResetSyncStat
    SetLPCPara(args) SetSyncStat(SyncStat) SyncStat
"""

FUSE_RECORD = "DumpValue from_bytes(data) IndDepth Indent PrintObjVar(name) Reset to_bytes UpdateIndent(IndDepth)"
RAW_CELL = """
    Assign(BitPos, BitLen, RawFuseBitsData) BitLen BitPos DumpValue from_bytes(data) IndDepth Indent
    PrintObjVar(name) RawFuseBitsData Reset to_bytes UpdateIndent(IndDepth)
"""

NAMES = {
    "line": """
        BatchTotalSize GetDldInfo(args, tdldinfo) GetStat IsBusy LineId LineOpSnap(args, op) SetStatEnd SetStatStart
        Stat StatTypeEnd StatTypeStart TotalSize UpdateDldSnap(args, cmd)
    """,
    "line.tBl1SecDldCtx": """
        AgImgEcdsaSignBytes BLImgDevelopUpgEn ChkBl1DldCtxNegoPend ChkBl1LastNegoRspSecMd ChkBl1SecDldCfgSup
        ChkBl1SecDldLastNegoSuc ChkSecNegoForceCrTest ClrBl1DldCtxNegoPend ConnPeerInstType GeBl1tLPCSecCIDV
        GetBl1LPCNonNegoCIDV GetBl1LPCNonNegoNCIDV GetBl1LPCSecNCIDV GetBLImgDevelopUpgFlag GetMapBl1SecLpcCId
        GetSignBytes LoadBl1SecDldCfg(args) LoadImgAgData(args) LPCSecCIDV LPCSecNCIDV MapBl1SecLpcCIdAlgo(src_bytes)
        ResetBl1ConnPeerInstType SDCLastNegoRspSecMd SecDldCfgSupport SecDldCtxLastNegoSuc SecDldCtxNegoPend
        SecDldLpcCIDWord16 SecNegoForceCreatTest SetBl1ConnPeerInstType(ConnPeerInstTp) SetBl1DldCtxNegoPend
        SetBl1LastNegoRspSecMd(NegoRspSecMd) SetBl1SecDldLastNegoFail SetBl1SecDldLastNegoSuc
    """,
    "line.tBootDetMgr": "BootDetClearStat BootDetGetStat BootDetMarkStat(stat) tDetFailStat tDetSuccessStat",
    "line.tCatchedChipInfo": """
        ChkIntValInSecCtlListApi(Step0FdBkRomVerInt) CompareRomVStrToRomVInt(rom_version_str, rom_version_int)
        GetCatchedChipIdStr GetCatchedChipMatch305M2_V0 GetCatchedChipMatch305M2_V1 GetCatchedChipMatch305M2_V2
        GetCatchedChipMatch305M2_X GetCatchedChipSupRomVer GetChipSec224 GetRomVerParaAvailFor305M2V0
        GetRomVerParaAvailFor305M2V1 GetRomVerParaAvailFor305M2V2 GetRomVParaInfoExist
        GetStrMatchRomVerInfoApi(cur_rom_version_str) LoadRomVParaInfo(args) reset rom_version_int
        rom_version_int_append_list romver_parainfo_exist tCachedChipIdEnumVal tCachedChipIdStrVal tCachedChipSec224
        UpdCatchedInfoByFdBkData(feed_back_bytes) UpdRomVerInfoByCfgPara(args)
    """,
    "line.tDLDMgr": """
        BootVagEst ClrStep0BrPreamGlbRstBrk CompareRomVStrToRomVInt(rom_version_str, rom_version_int)
        DetectTrySync(ser) DLDEstablishExceptProcess(ser, Data, ImageId) DLDEstablishProcess(ser, Data, ImageId)
        DLDPreSync(ser) DLDStatInit(imginfo) DLDStatReset Download(ser, Data, ImageId) GetBl1LPCNonNegoCIDV
        GetBl1LPCNonNegoNCIDV GetDLDProcSize GetLastError ModName rom_version_int
        SetBl1ConnPeerInstType(ConnPeerInstTp) SetDLDFail(imginfo, err) SetDLDPara(args) SetDLDSkip(imginfo)
        TryDownload(ser, imginfo, imageid) TryDownloadForm(ser, imginfo, imageid)
    """,
    "line.tLineControl": """
        BoardStatusVar CloseSer(args) ConfigAgentBaud(args) DtrConditionAssign(args, ser, val) GetBoardStatus
        LogSerClose(args, msgstr) LogSerOpen(args, msgstr) OpenSer(args) ReCfgPortByCli(args)
        ReCfgSndAssPortByCli(args) ResetBoard(args, ser, way) ResetBoardExcuteDetectMod(args, ser)
        ResetBoardExcuteNormalMod(args, ser) ResetBoardExtern(args, ser, way) ResetBoardForce(args, ser)
        RtsConditionAssign(args, ser, val) SetBoardStatus(stat) SetBootPinHigh(args, ser) SetBootPinLow(args, ser)
        SetDTRSignal(args, ser, val) SetRstPinHigh(args, ser) SetRstPinLow(args, ser) SetRTSSignal(args, ser, val)
        UpdateRomVComFlag(args, ser)
    """,
    "line.tLPCMgr": LPC_NAMES,
    "line.tSecCtlCtx": """
        chip_feedback_comprss_pubk chip_feedback_pubkey chip_feedback_sec_en
        GetCatchedChipInSecCtlList(tCatchedChipInfo) GetFdBackComprssPubK GetFeedBackPubK GetFeedBackSecEn
        GetPreSecVerifyEn LoadSecCtlCfg(args) pre_sec_verify_en reset
        SetFdBackComprssPubK(chip_feedback_comprss_pubk) SetFeedBackPubK(pubkey) SetFeedBackSecEn(sec_en)
    """,
    "Tessary": """
        AgentBootSyncErr AgNotSyncInvRstErr APFlashBaseAddr APFlashMaxSize AssSndComCmdFailErr AssSndComOpenFailErr
        AutoTermMdNone AutoTermMdPwrOff AutoTermMdReset AutoTermMdRstDldBoot ChineseCharsErr CmdParaError
        CommandIDError CommandMissMatchErr ComOpenFailErr ConnPeerInstBl1ro ConnPeerInstBrom ConnPeerInstUnknown
        ConstUpdateFromCfg(args) CPFlashBaseAddr CPFlashDefSize1M CPFlashMaxSize CrcCheckError CreateLineFailError
        DownloadBreakError FileCheckErr FileNotExistErr FilterTypeEmbedUsb FilterTypeExplicitCom FilterTypeExternCom
        ForbidBurnBl1ImgErr ForcedFlexFLNotExistErr gdldfail gdldfailsynfail gdldfailsyning gdldfailsynsuc gdldidle
        gdldskip gdldstart gdldsuccess GetErrorInfo(errno) gMaxDldFileNum gMaxLineNum gMaxPkgFlxNum gMaxXPKGDNum
        ImageSizeErr InvalidBodyKeyHashError InvalidEcdsaVerifyError InvalidHeadKeyHashError LenCrcCheckError
        LineBusyError LineExceptError LineNoNumError LineNotExistError LineParaPortCorruptError
        LPCmdNotNegotitatedErr LPCmdRealCIDNotSetErr LPCTurnSecDldEFuseChkError LPCTurnSecDldNotAllow
        MaxFilterExplicitCom MsgMaxCntErr OptStorNotSupErr ParameterError PkgBwdCfgRestoreDisabledErr
        PkgBwdRegenedStateIntV PkgBwdRegenedStateStrV PkgChkExtNeedReloadErr PkgChkExtNotPassErr PkgExtractErr
        PkgFwdRegenedStateIntV PkgFwdRegenedStateStrV PkgIniCfgRegenStateErr PkgInitialNoChgStateIntV
        PkgInitialNoChgStateStrV PkgNFmtCargNotExistErr PkgOFmtUsingCfgForPkgNFmtErr PkgProdSelectNotFindError
        PkgRegenPathNotCfgErr PreambleNoRspErr RomVerNotMatchErr RspDataLenErr RunTmCtlParaVerifyErr
        SecDldAgVerifyError SECDldCtxBurnForbidError SECDldCtxCreatStatError SECDldCtxEraseForbidError
        SECDldCtxNegoNotSucError SequenceCheckError StorFrDefCfgVal StorFrIniCfgSrc StorFrPrCfgSrc StorIdApFlash
        StorIdCpFlash StorIdForExt StorIdLegacy StorRDIDError StorTpStrAp StorTpStrCp StorTpStrLegacy
        SynIniCfgBinsDrawFromPkg SynPkgBinsRegenIniCfgFile TestProtocolMagic TFleximg TPkgFlximg TransSubAParaClass
        TResidentImg UartReadWriteTimeOutErr UnknownExceptError UnknownExtStorError UnknownImageError
        USBHwidClass(vid_str, pid_str)
    """,
    "Tessary.Args": """
        ag_biname agbaud aghead_biname agskip ap_flash_size ap_flash_spec_images arg_chk_info_path arg_pkg_path_val
        atbaud atreset backward_cfg_restore_en baud bl1_sec_dld_support bl2_biname bl2_headaddr_check_flag
        bl2burnaddr bl2head_biname bl2skip bl_biname bl_sign_rawhd_biname blburnaddr blhead_biname blskip bodypath
        burnaddr cfgfile cli_flag cli_port cp_flash_base_addr cp_flash_size cp_flash_spec_images cp_sys_biname
        cp_sysburnaddr cp_syshead_biname cp_sysskip cpsys_support cur_conf_parsed curdigest curve_type detcnt detect
        detect_support_tips dld_upg_connwait_100ms_cnt dld_upg_ctrl_valid dld_upg_ctrlwait_100ms_cnt dribble_dld_en
        dtr_logic efusebin efuserbf erasetype ext_stor_name extern_sec_head_used externreset filter_embedusb
        filter_explicitcom_list filter_externcom flexlist flhstep64k forbid_burn_imgbl1 genhead ghash gkeyfile gpppkg
        gprivkeyfile gpubkeyfile headpath imgid imgtype input keyfile keyfilebl lineconfig LineId lpc_recover_en
        max_preamble_cnt memaddr memlen memrbf memwrf msg_waittime mului_async_load_en mului_norecovery
        opt_storage_list outfile output pemfiletype_str pkg_drmd_burnaddr_nocompare pkg_drmd_burnsize_nocheck
        pkg_extract_dir pkg_extract_exe pkg_extract_para_list pkg_inicfg_regened_intv pkgflag pkgflx_list port
        prempt_detect_time premptest prev_conf_parsed privkeyfile privkeyfilebl prmgrcfg_path prmgrcfg_path_para
        prmptime pubkeyfile pubkeyfilebl pullup_qspi remap_dld_addr reset reset_detect_mod_stay_opened rom_vcom_flag
        rom_version_int rts_logic sec_dld_blimg_develop_upg_en sec_nego_force_creat_test ser sign_rawhd skipconnect
        snd_ass_cli_port snd_ass_port_baud snd_ass_ser sys_biname sys_sign_rawhd_biname sysburnaddr syshead_biname
        sysskip t_conf_diff tBurnAgInfo tdldinfo termode_v test_bl_secdld_delay test_bl_secdld_type test_protocol
        tHalvery tLdCallPara tQueryAgDld trace trc_ser_int tRgMdSynCtl tRst2DldInfo tTransPara
        turn_blsecdld_cfg_or_test turn_blsecdld_limit_incult tWrapCallCtx tXPKPRFrm use_key_union uuidrbf wrdata
        xmlfile xpk_prmgrcfg_path xsdfile
    """,
    "Tessary.CfgDiffCls": """
        cfg_new cfg_old ChkMatchLineKey(key_item_name) ChkSecItems(sec_name) ChkSections conf_unmatch_flag
        ConfDiffProc GetConfUnmatchFlag GetLineChgInfoSet GetLineKeyNum(key_item_name) IsConfigSection(sec_name)
        linchg_key_name_end linchg_key_name_start linchg_seciton_name linechg_info_set LineChgInfoSetClear
        LineChgInfoSetUpd(port_idx) SetConfUnmatchFlag(conf_unmatch_flag)
    """,
    "Tessary.DldInfoClass": """
        dld_size_dict GetImgDldSizeSelected(selected_imgtype_list) reset total_dld_size UpdImgDldSize(imgtype, size)
    """,
    "Tessary.FlxFLNotExistErrInfo": "err_filename err_filepath err_stepinfo err_val GetErrVal reset",
    "Tessary.IniDocument": """
        get(section, option) has_option(section, option) has_section(section) read(filenames) write(file)
    """,
    "Tessary.LdCallParaClass": """
        __reset__ ChkP2ILdPrepLogPend ChkP2IPkgRgLdStep ChkP2IPrepLdStep ChkP2IPrSelGenLdStep ChkP2IPrSelLoadChged
        ChkParaAssValid ClrP2ILdPrepLogPend ClrP2IPrSelLoadChged cur_assigned_para internal_empty_ass_para
        invalid_para p2iload_cur_step p2iload_invalid_step p2iload_pkgregen_step p2iload_prep_log_pend
        p2iload_prepare_step p2iload_prsel_gen_step p2iload_prsel_load_chged pkg2img_calling_ass_para
        SetInterEmptyAssPara SetP2ICallAssPara SetP2ILdPrepLogPend SetP2IPkgRgLdStep SetP2IPrepLdStep
        SetP2IPrSelGenLdStep SetP2IPrSelLoadChged TestAndSetP2ILdStat update_real_chipinfo_ass_para
    """,
    "Tessary.LineConfig": """
        AddLine(tLinePara) IsPortExist(portname) IsSndAssPortExist(portname) linenum Reset tLineList
    """,
    "Tessary.LinePara": "idx port snd_ass_port valid",
    "Tessary.PackageInfo": """
        arg_extract_dir_opt arg_extract_dir_val arg_extract_opt arg_info_path_opt arg_info_path_val arg_pkg_path_opt
        arg_pkg_path_val backward_cfg_restore_en load_default pkg_bins_regen_targetdir pkg_drmd_burnaddr_nocompare
        pkg_drmd_burnsize_nocheck pkg_extract_exe pkg_extract_para_list pkg_inicfg_regened_intv pkgflag reset selinfo
        StoreAndTestRegenedV(regened_state) support_products_list valid_exe valid_pkg
    """,
    "Tessary.QueryAgDldClass": "AgDownloadStatusVar GetAgDldValid reset",
    "Tessary.Rst2DldInfoClass": "AssSndPortCmdRspStr GetAssSndPortCmdRspStr",
    "Tessary.StorageCfg": """
        ap_flash_base_addr ap_flash_size ap_flash_spec_images cp_flash_base_addr cp_flash_size cp_flash_spec_images
        ext_stor_dict format_path opt_storage_list reset stor_cfg_result stor_cfg_src
    """,
    "Tessary.SubSelInfo": """
        old_package_defined_product reset select_ovwr_storcfg select_product_finded select_product_support
        select_xpk_ovwrcfg_explicit select_xpk_ovwrcfg_path selected_base_inicfg_rec selected_base_inicfg_type
        selected_product selected_regen_sub_targedir selected_regen_subdir_postfix selected_xpk_prmgrcfg_rec
    """,
    "Tessary.TAgimg": "agskip",
    "Tessary.TBl2img": "bl blhead blskip bootloader2_support burnaddr headaddr_check_flag reset",
    "Tessary.TBlimg": "burnaddr",
    "Tessary.Tconfig": """
        agbaud baud embedusb_hwid_list filter_embedusb filter_explicitcom_list filter_externcom snd_ass_port_baud
    """,
    "Tessary.TControl": """
        assist_second_port_cmd atbaud atom_burn_protect_mode atreset automode_not_support bl1_sec_dld_support
        board_ctl_para_en breqi_trimdump_test_mode chip_ctl_para_en detcnt detect detect_support_tips
        dld_upg_connwait_100ms_cnt dld_upg_ctrl_valid dld_upg_ctrlwait_100ms_cnt dribble_dld_en dtr_logic
        ext_flash_freq_seq ext_flash_pwrctl_dly ext_flash_pwrctl_gpio ext_flash_pwrctl_need externreset
        forbid_burn_imgbl1 genhead io_vol_18_or_33 lpc_recover_en max_preamble_cnt msg_waittime pr_runtime_ctrl_en
        prempt_detect_time premptest prmptime pullup_qspi remap_dld_addr reset rts_logic sec_dld_blimg_develop_upg_en
        sec_nego_force_creat_test test_protocol trace verify_flash_size_need
    """,
    "Tessary.TCPSysimg": "burnaddr cp_sysskip",
    "Tessary.TFleximg": """
        bindtype burnaddr chk_valid_for_flxchoc ChkFlxChocLostButFrcValid ChkFlxChoosePathByCidOn
        ChkLostButForceValid chocflx_lost_but_frc_valid choice_universal_data_size choose_path_by_chipid
        ClrAllChoiceInfo file_optional_or_forced filepath flexname flx_choice_item_list flxchoc_allow_getattr_dbg
        IsOptStorTypeForAP IsOptStorTypeForCP lost_but_forced_valid opt_storage_type_str select_chipid_mode
        SetFlxChocLostButFrcValid SetLostButForceValid valid
    """,
    "Tessary.TPkgFlximg": "bindtype burnaddr filepath flexname opt_storage_type_str valid",
    "Tessary.TPreLoadPara": "ap_flash_size cp_flash_base_addr cp_flash_size",
    "Tessary.TransAssoLdRslt": "GetFlxFLNotExistErrInfo reset",
    "Tessary.TransParaClass": """
        AutoModeNotSupport AutoTerminateList GetAssoLdRslt GetAssoPara GetTrSubAPara tAssoPara tTransAssoLdRslt
        tTransSubAPara
    """,
    "Tessary.TransSubAParaClass": """
        assist_second_port_cmd embedusb_hwid_list filter_embedusb filter_explicitcom_list filter_externcom
        GetAssSndPortCmd GetEmbUsbHwidList GetFilterExplictComList reset
    """,
    "Tessary.TrAssoParaClass": """
        ap_flash_size atom_burn_protect_mode bl1_sec_dld_support bl1ro_version_int_append_list board_ctl_para_en
        bootloader2_support breqi_trimdump_test_mode chip_ctl_para_en ChkStorFrIniCfgSuc ChkStorFrPrCfgSuc
        cp_flash_size cpsys_support ext_flash_freq_seq ext_flash_pctlgpio_lvl ext_flash_pwrctl_dly
        ext_flash_pwrctl_gpio ext_flash_pwrctl_need ext_stor_dict forbid_burn_imgbl1 GetAPFlhSize
        GetAtomBurnProtBl1Corr GetAtomBurnProtMode GetBl1RoVerIntApendList GetBl1SecDldSupport GetBoardCtlParaEn
        GetBootld2Support GetBREQIAsdvSup GetBREQITrimDumpTstMd GetChipCtlParaEn GetCPFlhSize GetCpSysSupport
        GetExtFlhFreqSeq GetExtFlhPctlGpioLvl GetExtFlhPwrCtlDly GetExtFlhPwrCtlGpio GetExtFlhPwrCtlNeed
        GetExtStorByType(stor_type_str) GetExtStorDict GetForbidBurnImgBl1 GetHalvery GetIOVol18Or33
        GetOldPkgDefinedProd GetPrSelStorOvwrSup GetRomVerIntApendList GetRunTMCtrlEn GetSelBsIniCfgRec
        GetSelBsIniCfgType GetSelFmtPath GetSelProdFinded GetSelProdName GetSelProdSupport GetSelRegenTgtDir
        GetSelRgSubDirFlg GetSelRgSubPostfix GetSelXPKCfgRec GetSelXPKOvwrCfgExplicit GetSelXPKOvwrCfgPath
        GetStorCfgSrc GetVerifyFlhSzNeed GetXPKPRFrm io_vol_18_or_33 old_package_defined_product
        pkg_bins_regen_targetdir pr_runtime_ctrl_en reset rom_version_int_append_list sec_dld_blimg_develop_upg_en
        select_ovwr_storcfg select_product_support select_xpk_ovwrcfg_explicit select_xpk_ovwrcfg_path
        selected_base_inicfg_rec selected_base_inicfg_type selected_product selected_xpk_prmgrcfg_rec tHalvery
        tXPKPRFrm verify_flash_size_need
    """,
    "Tessary.TResidentImg": """
        appended_resident_idx bindtype burnaddr filepath loadskip opt_storage_type_str resimg_name valid
    """,
    "Tessary.TSecurity": """
        curve_type ghash gpppkg keyfile keyfilebl pemfiletype_str privkeyfile privkeyfilebl pubkeyfile pubkeyfilebl
        use_key_union
    """,
    "Tessary.TSysimg": "burnaddr sysskip",
    "Tessary.USBHwidClass": "GetVIDInt usb_pid usb_vid",
    "Tessary.WrapCallCtxClass": """
        CallParaBytes CallRspBytes CallStepInfoRecList CmdStr GetCallParaBytes GetCallRspBytes GetRecStepInfoList
        RecToStepInfoList(step_info_str) SetCallParaBytes(CallParaBytes) SetCallRspBytes(CallRspBytes)
        SetCmdStr(CmdStr) SetWrapClDvsCtx(tWrapClDvsCtx) tWrapClDvsCtx
    """,
    "Tessary.WrapClDvsChipInfoCtx": "chip_name ctx_msg GetChipName SetChipName(chip_name)",
    "Tessary.WrapClDvsPreSecDldEnVerifyCtx": "ctx_msg",
    "Tessary.WrClDivrsCtxValidator": "GetObjClsMatch(obj, cls)",
    "Sallow": """
        CheckOptStorCpFlashSup(args) ChkEFStorTypeStrForExtStor(stor_type_str)
        ChkExtStorObjAreaLegal(ext_stor_obj, lna_addr, maxsz) GetExtStorObjOffstFrLNA(ext_stor_obj, lna_addr)
        GetLNAFrExtStorOffst(stor_res, offst) GetLNAFromStorOffst(stor_type, offst)
        GetOffstFromLNA(StorageId, MemAddr) GetStorIdByStr(StorTpStr) GetStorIdFromLNA(Addr, Len)
        GetStorStrById(StorTpId) StorResClass
    """,
    "Sallow.StorResClass": "base_lna base_size GetBaseLNA GetSize name",
    "Ferrit": """
        BoardCtlParaCls ChipCtlParaCls ExtFlhDldCtlIECls GetPrRunTmCtlPara(args, tPrRunTmCtlPara) PrRunTmCtlParaCls
        PrRunTmCtlResultCls
    """,
    "Ferrit.BoardCtlParaCls": "GetExfFlhDldCtl Lenth PwrIO18_or_33 SetPwrIO18Or33(PwrIO18_or_33) to_bytes",
    "Ferrit.ChipCtlParaCls": """
        ApFlhSz CpFlhSz Lenth SetAPFlhSize(ApFlhSz) SetCPFlhSize(CpFlhSz) SetVerifyFlhSzNeed(VerifyFlhSzNeed)
        to_bytes VerifyFlhSzNeed
    """,
    "Ferrit.ExtFlhDldCtlIECls": """
        ExtFlhFreqSeq ExtFlhPCtlGpioLvl ExtFlhPwrCtlGpio ExtFlhPwrCtlNeed
        SetExtFlhDldCtl(ExtFlhPwrCtlNeed, ExtFlhPwrCtlGpio, ExtFlhPCtlGpioLvl) SetExtFlhFreqSeq(FreqSeq) to_bytes
    """,
    "Ferrit.PrRunTmCtlParaCls": """
        BoardCtlParaEn ChipCtlParaEn GetBoardCtl GetChipCtl GetRunTmCtlEn RunTmCtlEn
        SetBoardCtlParaEn(BoardCtlParaEn) SetChipCtlParaEn(ChipCtlParaEn) SetRunTmCtlEn(RunTmCtlEn) tBoardCtlPara
        tChipCtlPara to_bytes
    """,
    "Ferrit.PrRunTmCtlResultCls": """
        BoardCtlParaSuc ChipCtlParaSuc from_bytes(bytes) ResultBytesLen RunTmCtlSuc VerifyPrRunTmCtlRst
    """,
    "Kerrow": """
        bytes_to_hexstring(s) bytes_to_signature_raw(curve_type, signature_bytes)
        compress_pubk_ecdsa256k1(public_key) decompress_pubk_ecdsa256k1(compressed_pubkey) ECCInit(args, keytype)
        ECCInitPair(args, privkeyfile, pubkeyfile) ECCInitPairGeneral(args, privkeyfile, pubkeyfile)
        ECCInitUnion(keyfile) ECCInitUnionGeneral(args, keyfile)
        ECCRawVerifySign(curve_type, pubkey_bytes, hash_bytes, sign_bytes) GenKeyCSrcFile(args)
        GenKeyPair(privkeyfile, pubkeyfile) GenKeyPairGeneral(args, privkeyfile, pubkeyfile) GenKeyUnion(keyfile)
        GenKeyUnionGeneral(args, keyfile) getint(data) GetPubkey(args, keyfile) GetPubkeyGeneral(args, keyfile)
        KeyFileClass(curve_type) ModName n Point Private_key(public_key, secret_multiplier) privkey pubkey
        Public_key(curve_type, x, y) randrange(a, b) secret Signature(r, s) tKeyFileCls tLogMgr
    """,
    "Kerrow.KeyFileClass": """
        GenPrivKeyFile(keyfile, private_key) GenPrivKeyPemFile(keyfile, private_key)
        GenPrivKeyRawFile(keyfile, private_key) GenPubKeyFile(keyfile, public_key)
        GenPubKeyPemFile(keyfile, public_key) GenPubKeyRawFile(keyfile, public_key) GetPrivKeyFromFile(keyfile)
        GetPrivKeyFromPemFile(keyfile) GetPrivKeyFromRawFile(keyfile) GetPrivKeyUnion(keyfilesel)
        GetPubKeyFromFile(keyfile) GetPubKeyFromPemFile(keyfile) GetPubKeyFromRawFile(keyfile)
        GetPubKeyUnion(keyfilesel) num_bytes pemfiletype SetTestFile(org_fname, set_fname) testfile
    """,
    "Kerrow.Point": "x y",
    "Kerrow.Public_key": "curve_type verifies(hash, signature)",
    "Kerrow.Signature": "s",
    "Image": """
        AgDldUpgCtrl BRDldUpgCtrl ChoiceFlxFileInfo CPBIDENTIFIER CtlInfo DbgGetAttrForFlxChocImg(item) DKBIDENTIFIER
        FLEXIDENTIFIER GetImgName(biname) GetImgPath(imgname) getint(data) getint32(data) getint64(data)
        ImagebodyInfo ImageHead ImageHeadReserve0 ImageInfo ModName OBMIDENTIFIER ReservedArea tLogMgr trans(s)
        VersionInfo
    """,
    "Image.AgDldUpgCtrl": """
        APFlashSizeMB ChkSum clear CPFlashNoSpaceVal CPFlashSizeMB CtrlMagic RsvByte SetAPFlhSize(APFlashSizeBytes)
        SetCPFlhSize(CPFlashSizeBytes) to_bytes
    """,
    "Image.BRDldUpgCtrl": """
        ChkSum clear ConnWait100MsCnt HostCtrlWait100MsCnt SetWait100msCnt(ConnWait100msCnt, HostCtrlWait100MsCnt)
        to_bytes
    """,
    "Image.ChoiceFlxFileInfo": """
        bindtype burnaddr choice_universal_data_size choose_path_by_chipid flx_choice_item_list
        flxchoc_allow_getattr_dbg imgtype opt_storage_type_str SyncInfoFrFlexFile(flexfile)
    """,
    "Image.CtlInfo": "baudratectrl from_bytes(data) hashtype to_bytes",
    "Image.ImagebodyInfo": """
        burnaddr ecdsasign from_bytes(data) GetBurnAddr GetEcdsaSign GetIdentifier GetPubkey hashv imageid imagesize
        lenth pubkey PubKeyBytesOverWrite(pubkey_bytes, curve256_or_224) SetAgDldUpgCtrl(tAgDldUpgCtrl, SetFlag)
        SetAgUpgCtrl(tAgUpgCtrl, SetFlag) SetBRDldUpgCtrl(tBRDldUpgCtrl, SetFlag) SetBurnAddr(addr)
        SetHashValue(hashv) SetIdentifier(id) SetPubkey(pubkey) SetSign(sign)
    """,
    "Image.ImageHead": """
        ChkSecBl2BnHdAdValidFrRsv1(burn_headaddr) ctlinfo from_bytes(data) GetBaud GetEcdsaSign GetSecBl2BnHdAdFrRsv1
        hashih imgbody lenth reserved0 reserved1 SetBaud(agbaud) SetNornamlBl2RamHdFlgToRsv1
        ShaBytesOverWrite(sha_bytes, is224) to_bytes UpdateGpp UpdateHashIH(hashtype, is224)
        UpdateRsv0DribbleCfg(dld_dribble_en) UpdSignAgHashIHStubTest(hashtype, is224)
    """,
    "Image.ImageHeadReserve0": """
        byte0 byte0_bit0_pullup_qspi byte0_bit1_dribble_cur_valid byte0_bit1_dribble_dld_en byte0_bit7_is_sha224
        from_bytes(data) get_is_sha224 reserved0 set_is_sha224(is224) set_pullup_qspi(val) to_bytes
        update_dribble_cfg(dribble_dld_en, dribble_dld_valid)
    """,
    "Image.ImageInfo": """
        alias_imgtype BindPathFrFlxChoiceByCid(args, chipid_hex_str) bindtype bl2_headaddr_check_flag bodypath
        burnaddr ChkAgHdForSecVerifyCond ChkDbgFlxChocOnNoBind ChkDbgGetAttrForFlxChocCfg ChkFlxChocInfoOnNoRaise
        ChkFlxChoiceBindCidSuc ChkFlxChoiceInfoOn ChkImgTypeAg ChkRaiseFlxChocOnNoBind choice_universal_data_size
        ClrDbgGetAttrForFlxChocCfg ClrFlxAllChoiceInfo ClrFlxChoiceBindCid ClrFlxChoiceInfoStat data
        DbgGetAttrForFlxChocStat dlderrval dldfail dldidle dldskip dldstart dldstate dldsuccess
        ExtHdAssPubKeyStubTest flx_choice_bind_cid_succ flx_choice_binded_chipid flx_choice_info_stat
        flx_choice_item_list flxchoc_allow_getattr_dbg GenAgImghd(args) GenAgImgHdBuf(args) GenExtAgHdFileStub(args)
        GenHeadBin(imghd) GenHeadBinSkip(imghd) GenImghd(args) GenImgHdBuf(args) GenImgHdBufFRSign(args) genimghdflag
        GenImghdForce(args) GetAgImgBodyHash GetEcdsaSign GetFlxChocUniDataSz GetGenImgHdFlag GetImgBodyDataRetPair
        GetImgBodyDldDribLen GetImgBodyHash GetImgHdCfgSrc GetLoadImgFlag GetOptStorTypeStr GetPubkExtHd GetTotalSize
        headcfgsrc headpath imghd imgid imgtype InitFlxInfoByChoice(tFlxChoiceInfo) InitInfo(args, imgtype)
        IsBlKeyExist(args) IsOptStorTypeForAP IsOptStorTypeForCP IsSysKeyExist(args) LoadImage(args)
        LoadImageFile(args) loadimgflag LoadImghd opt_storage_type_str processize ReCfgBodyPath(bodypath) ResetDLD
        SetAliasApndResImgType(imgtype) SetBindType(bindtype) SetBl2HdAddrChkFlag(flag) SetBurnAddr(addr)
        SetDbgGetAttrForFlxChocCfg SetDLDFail(err) SetDLDIdle SetDLDSkip SetDLDStart SetDLDState(stat) SetDLDSuccess
        SetFlxChoiceBindCid(bind_chipid) SetFlxChoiceInfoStatOn SetGenImgHdFlag(genimghdflag)
        SetLoadImgFlag(loadimgflag) SetOptStorTypeStr(tOptStorTypeStr) ShaBytesOverWrite(sha_bytes, is224) sign_rawhd
        size totalsize UpdateID(imgtype) VerifyAgHdHashExtHd(args, is224) VerifyImage(args)
        VerifyImgBodyHashExtHd(args, is224) VerifyImgBodyJoinHashExtHd(args, is224, additional_join_data)
        VerifyImgHdHashExtHd(args, is224) VerifyImgSignExtHdEPubk(args, is224, pubkey_bytes)
        VerifyPflxImgHdBodyMergeTp(args, is224, pubkey_bytes) VerifySignUseExtPubkProc(args, is224, pubkey_bytes)
    """,
    "Image.ReservedArea": "from_bytes(data) lenth to_bytes",
    "Image.VersionInfo": "from_bytes(data) lenth to_bytes",
    "Download": """
        BREQISecFuseResultCls BREQISupListResultCls BRExtQICmdDataCls CalLenWithCrc8(Len) CIDV crc8(data) DataHeadCmd
        DisconnectCmd DldAssMemAddrCmd DLDManage(parent) DldReadMemCmd DLDStat(imginfo) DldWriteMemCmd DoneCmd
        DownloadDataCmd DumpAll(ModName, ser, Cmd, Rsp, Info) GetVersionCmd IsGlobalReset(ModName, Data) ModName NACK
        NCIDV OBMIDENTIFIER PreambleNoRspErr ProtocolCmd(parent) ProtocolInfo(parent) ProtocolRsp(parent) SelImageCmd
        SetTraceInfo(args) StartTimeRecord SyncDetInfo TestProtocol TIMIDENTIFIER tLogMgr trace(ModName, msg)
        TraceCfgRawData TraceCmdFlag TraceDeltaTimeFlag TraceFlag TraceMsgEnable TracePreambleDisable TraceRspData
        TraceSendData TraceTime(ModName) TraceTimeFlag trans(s) VerifyImageCmd
    """,
    "Download.BREQISecFuseResultCls": "from_bytes(bytes) GetEcdsaPubkey GetPubkeyStat GetSecBootEn GetSecDldEn Valid",
    "Download.BREQISupListResultCls": "ChkIEIValid(IEIVal) FCSValid from_bytes(bytes) SupDict",
    "Download.BRExtQICmdDataCls": """
        AssCmdInfo(EQICmd, EQIPara) DumpRspBytes GetRspBytes Reset SaveRspBytes(RspDataBytes) to_bytes
    """,
    "Download.DLDManage": """
        bl1ro_version_int bl1ro_version_int_append_list BootVagEst BREQIAgSecDldVerifyStat BREQITrimDumpTstMd
        BREQITrimDumpTstStat ChkBREQIAgSecDldVerifyReady ChkBREQITrimDumpTstStart
        ChkIntValInBREQIAsdvChipListApi(Step0FdBkRomVerInt) ClrStep0BrPreamGlbRstBrk ClrStep0FdBackRomVerInt
        CompareRomVStrToRomVInt(rom_version_str, rom_version_int) CompBl1RomVerApLst(Info)
        CompBl1RoVerIntSingle(Info, bl1ro_version_int) CompRomVerApLst(Info)
        CompRomVerIntSingle(Info, rom_version_int_single) CompRomVerOrApLst(Info) DetectTrySync(ser)
        DLDEstablishExceptProcess(ser, Data, ImageId) DLDEstablishProcess(ser, Data, ImageId)
        DLDEstBREQIASDVProc(ser) DLDEstBREQIProcess(ser, tEQICmdCell) DLDEstBREQITRMTSTProc(ser)
        DLDEstRemapProcess(ser) DLDIdleProcess(ser) DLDPreSync(ser) DldRemapFlag DldRemapStat DLDStatDict
        DLDStatInit(imginfo) DLDStatReset Download(ser, Data, ImageId) DownloadVagueEst(ser, Data, ImageId)
        GetBl1LPCNonNegoCIDV GetBl1LPCNonNegoNCIDV GetBootVagEstPara GetBREQIAgBodyVerifyHash
        GetBREQIAgBodyVerifySign GetBREQITrimDumpTstMd GetDLDProcSize GetDLDRemapStat GetDLDStat(imginfo)
        GetLastError GetStep0BrPreamGlbRstBrk GetStep0FdBackRomVerInt last_err max_preamble_cnt
        MsgProcess(Ser, Cmd, Rsp, Info) rom_version_int rom_version_int_append_list
        SetBl1ConnPeerInstType(ConnPeerInstTp) SetBREQIAgSecDldVerifyDone SetBREQIAgSecDldVerifyGoing
        SetBREQITrimDumpTstDone SetBREQITrimDumpTstGoing SetDLDFail(imginfo, err) SetDLDIdle(imginfo)
        SetDLDPara(args) SetDLDProcSize(imginfo, processize) SetDLDRemapStat(stat) SetDLDSkip(imginfo)
        SetDLDStart(imginfo) SetDLDState(imginfo, stat) SetDLDSuccess(imginfo) SetDLDSynDetFail(imginfo, err)
        SetDLDSynDeting(imginfo) SetDLDSynDetStepEnd SetDLDSynDetStepStart SetDLDSynDetSuc(imginfo) SetLastError(err)
        SetStep0BrPreamGlbRstBrk SetStep0FdBackRomVerInt(step0_feedback_rom_version_int)
        ShowDldImgPer(imginfo, RemainLen) step0_brompream_glbrst_brk step0_feedback_rom_version_int tLineParent
        tReSyncInfo TryDownload(ser, imginfo, imageid) TryDownloadForm(ser, imginfo, imageid) UpdateBootVagEstPara
        UpdBREQIAgSecDldCfg(ser, imginfo) UpdBREQITrimDumpTstMd(ser, imginfo)
    """,
    "Download.DLDStat": "bodysize dlderrval dldstate imginfo processize size",
    "Download.ProtocolCmd": """
        CalCrcWithOutCrc8(msgbytes) CID CmdBytes(ser) CmdBytesFix Command Data Dump(ser) DumpFix ErrCount FCS Lenth
        NCID Reset Send(ser) SendCmdDelay(ser) SendStepPackMode(ser) Sequence step TestAbnormalCase(msgbytes)
        TestAbnormalDirtyData(msgbytes) TestAbnormalFCS(FCS) UpdateSequece(Info)
    """,
    "Download.ProtocolInfo": """
        AllSize BufferLen CurDownCmdSequence CurImageId CurLen CurOtherCmdSequence Dump GetRemain ReadBackData Remain
        Reset Stat UpdateRemain(Cmd) UpdateSize(Size) Version
    """,
    "Download.ProtocolRsp": """
        CheckCrc(Cmd) CheckDoneCmdRsp(Cmd) CheckRsp(Cmd) CID Command Data Dump FCS Lenth NackErrorCode NCID
        readfixlen RecvRsp(ser, Cmd) Reset RspBytes Sequence Status step UnpackData(MsgData) UnpackFCS(FCSData)
        UnpackFix(MsgFix)
    """,
    "Download.SerialPort": "dtr flush flushInput out_waiting port read(size) rts step timeout write(data)",
    "Download.SyncDetInfo": """
        IsSyncDetMatch(step, imginfo) SetSyncDetDis SetSyncDetEn SetSyncDetImg(imginfo) SetSyncDetStep(step)
        step_sync_doing SyncDetImg SynDetEn SynDetStep
    """,
    "Dravic": """
        CheckEFuseReadRspCell(ModName, data) CtrlBurnDisClass(parent) CtrlFlagsClass(parent) EFuseBurnExist(parent)
        EFuseReadRspCellLen HwDCXOClass(parent) HwPlatBitsClass(parent) HwTrimClass(parent) LPCEFuseReadCell
        LPCEFuseRWCell(parent) LPCRawFuseBitsCell_v0_deprecated(parent) LPCRawFuseBitsRdCell(parent)
        LPCRawFuseBitsWrCell(parent) ModName tLogMgr trans(s)
    """,
    "Dravic.CtrlBurnDisClass": FUSE_RECORD,
    "Dravic.CtrlFlagsClass": FUSE_RECORD,
    "Dravic.EFuseBurnExist": FUSE_RECORD,
    "Dravic.HwDCXOClass": FUSE_RECORD,
    "Dravic.HwPlatBitsClass": FUSE_RECORD,
    "Dravic.HwTrimClass": FUSE_RECORD,
    "Dravic.LPCEFuseReadCell": "Assign(data) Reserved Reset to_bytes",
    "Dravic.LPCEFuseRWCell": """
        DumpValue from_bytes(data) HashValue IndDepth Indent PrintObjVar(name) raw_bytes Reset to_bytes UpdateHash
        UpdateIndent(IndDepth)
    """,
    "Dravic.LPCRawFuseBitsCell_v0_deprecated": RAW_CELL,
    "Dravic.LPCRawFuseBitsRdCell": RAW_CELL,
    "Dravic.LPCRawFuseBitsWrCell": RAW_CELL + " Assign(BitPos, BitLen, RawFuseBitsData, Crc) Crc",
    "Osmund": """
        CalLenWithCrc8(Len) ConvertLine(Data) ConvertWord(Data) crc8(data) DKBIDENTIFIER
        DumpAll(ModName, Cmd, Rsp, Info) DumpData(ModName, Addr, Data) ETCBurnExtImgIE ETCErsEFStorIE ETCTermMdCell
        ExtStorBlkRdCallMgr GetOffstFromLNA(StorageId, MemAddr) GetPrRunTmCtlPara(args, tPrRunTmCtlPara)
        GetStorIdFromLNA(Addr, Len) GetStorStrById(StorTpId) LPC_ORG_CIDV LPC_ORG_NCIDV LpcBl1SecDldCtxNego
        LpcBurnOne LPCBurnOneCell LPCCmd(parent) LpcEFuseBurn LpcEFuseRawBitsBurn LpcEFuseRawBitsRead LpcEFuseRead
        LpcETCBurnExtImg LpcETCErsExtFlh LpcETCRunTmCfg LpcETCSwtRstToPwDn LpcETCTurnSecDld
        LPCExtendCmdCell(ExtendCmd) LpcFlashErase LPCFlhBlkRdCell LpcFlhBlkRead LPCFlhUUIDRd LpcGetBurnStatus
        LPCInfo(parent) LPCManage(parent) LPCMemEraseCell LPCMemRdCell LpcMemRead LPCMemWrCell LpcMemWrite
        LPCMiscFetch LPCMiscFetchCell LPCMiscFetchCtx LPCMiscFetchRspData LPCOptPara LPCResetRspCell LPCRsp(parent)
        LPCSecDldNegoCell LPCSecDldNegoRspCell(parent) LpcSysReset LpcSysResetAckRspCellLen LpcSysResetNackRspDataLen
        LpcTransExtendCmd LPCTurnBl1SecDldCell LPCUUIDRdCell MaxRspDataLen MaxRspFlhBlkRdDataLen MiscFetchChipIDInst
        MiscFetchFbDevVerInst MiscFetchPlatBitsInst MiscFetchPubKInfoInst ModName NACK PeerSecDldMgrData(parent)
        QvMemHoleList RspCrcLen RspFixLen RwMemAddrCheck(Addr, Len) RwMemAddrTestMagicCheck(Addr, Len)
        SetTraceInfo(args) StartTimeRecord TestProtocol tLogMgr trace(ModName, msg) TraceCfgRawData TraceCmdFlag
        TraceDeltaTimeFlag TraceFlag TraceMsgEnable TracePreambleDisable TraceRspData TraceSendData
        TraceTime(ModName) TraceTimeFlag trans(s)
    """,
    "Osmund.ETCBurnExtImgIE": """
        BurnBaseAddr BurnFileOffst BurnFileSz ExtStorNameLen ExtStorNameStr IEI ImageId NameMaxLen Reset to_bytes
    """,
    "Osmund.ETCErsEFStorIE": """
        Assign(MemAddr, MemSize) EraseFileOffst EraseFileSz ExtStorNameLen ExtStorNameStr IEI NameMaxLen Reset
        StorBaseAddr to_bytes
    """,
    "Osmund.ETCTermMdCell": "Reset SetTermMdType(TermMdType) TermMdIEI TermMdType to_bytes",
    "Osmund.ExtStorBlkRdCallMgr": "ExtStorNameLen ExtStorNameStr RdOffSetAddr RdSize",
    "Osmund.LPCBurnOneCell": """
        Assign(ImageId) ImageId Reset SetOptStorage(OptStorageId) StorageId StorageIEI to_bytes
    """,
    "Osmund.LPCCmd": """
        CalCrcWithOutCrc8(msgbytes) ChkBl1LastNegoRspSecMd ChkBl1SecDldCfgSup ChkBl1SecDldLastNegoSuc
        ChkRealCIDSetted CID CmdBytes CmdBytesFix Command Data Dump DumpFix ErrCount FCS GetBl1SecCIDV GetBl1SecNCIDV
        GetOrgCIDV GetOrgNCIDV GetSettedCID GetSettedNCID Lenth NCID RealCIDSettedCur RealCIDSettedTypeNone Reset
        Send(ser) SendCmdDelay(ser) Sequence SetCommand(Command) SetRealCID TestAbnormalCase(msgbytes)
        TestAbnormalFCS(FCS) tLPCMgrParent UpdateSequece(Info)
    """,
    "Osmund.LPCExtendCmdCell": """
        AssignDataBytes(ExtCmdDataBytes) ExtCmdDataBytes ExtCmdDataLen ExtendCmd GetRspBytes Reset RspDataBytes
        SaveRspBytes(RspDataBytes) to_bytes
    """,
    "Osmund.LPCFlhBlkRdCell": """
        Assign(RdAddr) ExtStorInfoExist ExtStorNameArr ExtStorNameLen RdAddr RdLen Reset
        SetOptExtStorInfo(ExtStorName, NameLen) SetOptStorage(OptStorageId) StorageId to_bytes
    """,
    "Osmund.LPCInfo": "CurCmdSequence DldStatus Dump Reset",
    "Osmund.LPCManage": LPC_NAMES,
    "Osmund.LPCMemEraseCell": "Assign(EraseAddr, EraseLen) EraseAddr EraseLen Reset to_bytes",
    "Osmund.LPCMemRdCell": "Assign(RdAddr, RdLen) RdAddr RdLen Reset to_bytes",
    "Osmund.LPCMemWrCell": "Assign(WrAddr, WrLen) AssignWrData(Data) Data Reset to_bytes WrAddr WrLen",
    "Osmund.LPCMiscFetchCell": "FetchInst InstParaData Reset SetInstPara(ParaBytes) to_bytes",
    "Osmund.LPCMiscFetchCtx": """
        GetFetchCell GetFetchRspData SetFetchCell(FetchCell) SetFetchRspData(FetchRspData) tMiscFetchCell
        tMiscFetchRspData
    """,
    "Osmund.LPCMiscFetchRspData": "FetchRspBytes Reset SetRspBytes(FetchRspBytes) to_bytes",
    "Osmund.LPCOptPara": "SetOptStorage(OptStorageId) StorageId",
    "Osmund.LPCResetRspCell": "Data from_bytes(data) Reset to_bytes",
    "Osmund.LPCRsp": """
        CheckCrc(Cmd) CheckRsp(Cmd) CID Command Data Dump FCS FixSysResetRspLen(Lenth, ser, Cmd)
        IsLikelyResetRsp(Cmd) Lenth NackErrorCode NCID readfixlen RecvRsp(ser, Cmd) Reset RspBytes Sequence Status
        UnpackData(MsgData) UnpackFCS(FCSData) UnpackFix(MsgFix)
    """,
    "Osmund.LPCSecDldNegoCell": """
        AgImgEcdsaSignBytes BLImgDevelopUpgEn Reset RsvBytesA RsvBytesB SecDldForceTestMagic SecDldLpcCIDByteHi
        SecDldLpcCIDByteLo SecNegoForceCrTest SetBLImgDevelopUpgFlag(UpgEn) SetMapSecLpcCId(Word16)
        SetSignBytes(SignBytes) to_bytes
    """,
    "Osmund.LPCSecDldNegoRspCell": """
        ChkNegoSuc DefinedCellLen from_bytes(data) GetDefinedCellLen GetNegoResultBitMap GetNegoRspResultMd
        SecDldNegoResultMd SecDldNegoSuc tNegoResultBitMap tPeerSecDldMgrData
    """,
    "Osmund.LPCTurnBl1SecDldCell": """
        Assign(CfgOrTest, LimitBlSecDldInCult, TestBlSecDldType, TestDlySec) CfgOrTest LimitBlSecDldInCult Reset
        TestBlSecDldType TestDlySec to_bytes
    """,
    "Osmund.LPCUUIDRdCell": "Reset StorageId to_bytes",
    "Osmund.PeerSecDldMgrData": "from_bytes(data) RsvBytes",
    "Halvery": """
        BaseIniCfgClass FurtherSecCfg GetCmnFileCfgDigest(cfgfile) GetDefaultAbsFile(fname)
        GetPrMgrBsAbsFile(prmgrcfg_file, fname) GetPyExeScriptDir GetSelProdFrLX(tSelPrFrLX, tXPKFrm, tLocalFrm)
        HalveryClass LdXPKPrMgrProc(args) LoadPrMgrProc(args) ModName ProductClass SelPrFrMSFCallPara SpecificClass
    """,
    "Halvery.BaseIniCfgClass": "base_config_file_path GetCfgFilePath",
    "Halvery.FurtherSecCfg": "breq_ag_secdld_verirfy_en GetBREQIAsdvEn GetPreSecVerifyEn pre_sec_verify_en",
    "Halvery.HalveryClass": """
        ChkPrMgrCfgFileChg(prmgrcfg_file) ClrPrMgrCfgDigest GetFurtherSecCfg GetLoadStat GetPrMgrCfgDigest
        GetPrMgrCfgFile GetSelProd(select_product) LoadBaseIniCfg(tBaseIniCfg) LoadFurtherSecCfg(jsonfile)
        LoadPrMgrCfg(args) LoadProdItem(prod_item, tProduct) LoadSpecificItem(specific_item, tSpecific, tProduct)
        LoadStat LoadStorageItem(storage_item, tStorage) prmgrcfg_digest prmgrcfg_file prmgrcfg_size product_dict
        ProductDictReset reset SetLoadStat(LoadStat) SetPrMgrCfgDigest(digest) SetPrMgrCfgFile(prmgrcfg_file)
        tFurtherSecCfg UpdPrMgrCfgFileSz
    """,
    "Halvery.ProductClass": """
        file_basedir_keys_list GetApSpecImg GetBaseUartCfgPath GetBaseUsbCfgPath GetCpSpecImg GetExtStorDict
        GetFmtPath GetOptStor(select_stor) GetPrMgrCfgFile prmgrcfg_file SetPrMgrCfgFile(prmgrcfg_file) specific_info
        tBaseUartIniCfg tBaseUsbIniCfg
    """,
    "Halvery.SelPrFrMSFCallPara": "select_product_finded select_product_loc_or_xpk selected_product tProductSel",
    "Halvery.SpecificClass": """
        ap_flash_spec_images cp_flash_spec_images format_path_val GetApSpecImg GetCpSpecImg GetFmtPath
    """,
    "Corrand": "PkgRgCfgInfo PkgRgCfgItem(key, val) PkgRgMdSynCtl ProductCfg",
    "Corrand.PkgRgCfgInfo": """
        AddPkgApndResImgSet(img_type) AppendItem(section_x, item_x) cfg_changed cfg_dict fwd_backup_cur_dict
        GetBkupRestoreDict GetCfgChgVal GetCfgKeys GetPkgApndResImgSet GetSectionItems(section_x) pkg_apnd_resimg_set
        product_cfg reset rg_bwd_or_fwd SetBkupRestoreDict(fwd_backup_cur_dict) SetCfgChged SetCfgChgVal(val)
    """,
    "Corrand.PkgRgCfgItem": "key val",
    "Corrand.PkgRgMdSynCtl": """
        carg_sync_mode ChkCurStepDumpRec ChkCurStepPostExt ChkCurStepPreExt ChkCurStepPrSelGen ChkCurStepPrSelLoad
        ChkCurStepRegen ChkCurStepReload ChkCurStepTgtSyn ChkDumpRecAvail ChkPostExtAvail ChkPostGenCfgPhase
        ChkPreExtAvail ChkPreExtSuc ChkPrevStepIdle ChkPrevStepPostExt ChkPrevStepPreExt ChkPrevStepPrSelGen
        ChkPrevStepPrSelLoad ChkPrevStepRegen ChkPrevStepReload ChkPrevStepTgtSyn ChkPrSelGenAvail
        ChkPrSelGenCfgMasked ChkPrSelGenCfgMskInternal ChkPrSelGenCfgPhase ChkPrSelLoadAvail ChkRdyForPostGenCfg
        ChkRdyForPrSelGenCfg ChkRegenAvail ChkReloadAvail ChkTgtSynAvail ClrPrSelGenCfgMask cur_gen_cfg_phase
        drmd_roll_cond_hit dump_need_steps_cnt FinPostGenCfgPhase FinPrSelGenCfgPhase gen_cfg_phase_finish_bitmap
        gen_cfg_phase_mask_bitmap GetCargSyncMode GetCurStep GetDrMdRollCondHit GetDumpNeedStepsCnt GetFailBitMap
        GetFirstStepVal GetLastStepVal GetPostExtStepVal GetPreExtStepVal GetPrSelCfgUpdFlag GetRegenCfgUpdFlag
        GetRegenTgtCopyUpdFlag GetSucBitMap IncDumpNeedStepsCnt none_gen_cfg_phase pkg_rgcfginfo
        post_ext_gen_cfg_phase prod_sel_cfg_updated_flag prod_sel_gen_cfg_phase regen_cfg_updated_flag
        regen_tgtcopy_updated_flag reset ResetDumpNeedStepsCnt SetCargSyncMode(val) SetCurDumpRecStep
        SetCurPostExtStep SetCurRegenStep SetCurReloadStep SetCurStepVal(step_val) SetCurTgtSynStep
        SetDrMdRollCondHit(val) SetDumpRecFail SetDumpRecSuc SetPostExtFail SetPostExtSuc SetPostGenCfgPhase
        SetPrSelCfgUpdFlag(val) SetPrSelGenCfgMasked SetPrSelGenCfgPhase SetPrSelGenSuc SetPrSelLoadSuc
        SetRegenCfgUpdFlag(val) SetRegenSuc SetRegenTgtCopyUpdFlag(val) SetReloadSuc SetTgtSynFail SetTgtSynSuc
        step_cur step_dumprec step_fail_bitmap step_idle step_postextract step_prev step_prextract
        step_product_sel_gen step_product_sel_load step_regen step_reload step_suc_bitmap step_tgtsyn
    """,
    "Corrand.ProductCfg": "opt_storage_list reset SetOptCpStorSup",
    "Quillet": """
        agimg apndresimg_loadskip_set appended_resimg_list BaseIniCoherentChk(basecf)
        BaseIniPathConvPara(base_cfg_abspath) bl2img blimg BwdClearPkgFlxs(args, cf) BwdGenCfgFile(args)
        BwdGenIniCoherentChk(cf) BwdGenResCfg(args, cf) BwdGenStateCfg(args, cf)
        BwdRestoreBkupItem(cf, section_x, backup_key_x) BwdRestoreRES(args, cf) CfgDiffCls(prev_conf, cur_conf)
        CfgGetOpt(cfg, section, option, default, datatype) chinese_bytes_exp chinese_legal_stat chk_chinese_forbid
        ChkAndLdDefaultXPK(args, conf) ChkDgstTmLogNeed ChkRaiseFlxChocPath(args, fleximg)
        ChkValidForFlxChoc(args, fleximg)
        CompSeqFlxChocFile(args, chocfilepath, compseq_full_content, compseq_forced) config control cp_sysimg
        DumpArgsPara(args) DumpPara find_chinese_bytes(s) flexflist FlxFLNotExistErrInfo
        ForbidBl1CoherentChk(base_or_top_cf) FwdGenCfgDemoTest(args) FwdGenCfgFile(args) FwdGenIniCoherentChk(cf)
        GetCurDigest(cfgfile) GetDefaultAbsFile(f) GetDefaultCfgFile GetHisDigest GetImageAbsFile(f)
        GetPkgCfgFileAbsDir GetPyExeScriptDir GetTopCfgFile hisdigesetval hisdigestname LdPkgSubSelXPKRec(args, conf)
        LineConfig lineconfig LinePara LoadAppendResImgs(args, conf) LoadFlex(args, conf)
        LoadFlxChocByCompareSeq(args, conf, fleximg) LoadFlxChocByOrderedIndex(args, conf, fleximg)
        LoadFlxChoiceInfo(args, conf, fleximg) LoadPara(args) LoadParaToArgs(args) LoadPkgFlx(args, conf)
        LoadPkgInfo(args, conf) LoadPkgSubSel(args, conf) LoadStorCfg(args, conf) LoadStorFrIniCfg(args, conf)
        LoadStorFrPrCfg(args, conf) ModName nonapnd_resimg_sect_filterset
        OvwrBaseIniPara(cfg_ovwr_en_val, cfg_ovwr_baseini_abspath) package_info PackageInfo
        ParseIniExtStorItem(ext_stor_item_str, tStorage) pkgflxf_list PreLoadConstPara(args)
        PrSelChkBsIniCfgChg(args, cf, select_base_inicfg_cur) PrSelGenCfgfile(args)
        PrSelGenClearFlexs(args, cf, reserved_flex_section_list)
        PrSelGenClrCmnSects(args, cf, old_data_cmn_sections_rmv) PrSelGenFrBaseCfg(args, cf, tSelGenBaseCfgPara)
        PrSelGenFrPrMgr(args, cf, tSelGenBaseCfgPara) PrSelGenProdSelCfg(args, cf)
        PrSelGenStorageCfg(args, cf, tSelGenBaseCfgPara) RaiseForcedFlxNotExistErr(args, fleximg)
        RegenApdnResImgs(args, cf) RegenCfgFile(args) RegenCfgPkgFlxs(args, cf) RegenChkCfgRegened(args, cf)
        RegenFwdBkupCfg(args, cf) RegenFwdBkupItem(cf, section_x, org_key_x) RegenFwdBkupRES(args, cf)
        RegenFwdPreDefCfg(args, cf) RegenItemChkRegened(cf, section_x, key_x)
        RegenItemTestAndSetVal(cf, section_x, key_x, val_x) RegenItemTestMiss(cf, section_x, key_x)
        RegenRegenerateStateCfg(args, cf) RegenRESCfg(args, cf, section_x) RegenStorageCfg(args, cf) security
        SelGenBaseCfgPara(selected_product, select_product_changed, select_uart_or_usb) SetTopCfgFile(cfgfile)
        storage_cfg StorageCfg SubSelInfo sysimg t_flxfile_not_exit_errinfo TAgimg TBl2img TBlimg Tconfig TControl
        TCPSysimg TFleximg tLogMgr TopCfgFile TPkgFlximg TPreLoadPara trans(s) TransAssoLdRslt TransParaClass
        TransPlatPath(p) TransSubAParaClass TrAssoParaClass TResidentImg tryupd_chinese_stat_once TSecurity
        TstMatchApndResImgSect(conf, cur_sect_key) TSysimg UpdateNewDigest(digest) USBHwidClass(vid_str, pid_str)
    """,
    "Quillet.BaseIniPathConvPara": """
        base_cfg_abspath ChkCfgKeyForPathConv(section, key) ConvKeyStrs2List(sectkeys_str)
        DoConvPath(basecf, section, key) GetBaseIniBsAbsFile(fname) MatchOneInSectKeyList(keyval, sectkeylist)
        ParsePathConvCfg(basecf) pathconv_result_val
    """,
    "Quillet.OvwrBaseIniPara": "cfg_ovwr_baseini_abspath ProcOvwrItems(args, cf)",
    "Quillet.SelGenBaseCfgPara": """
        carg_pkg_sync_mode GetCargSyncMode GetXPKOvwrCfgPath GetXPKPrMgrCfgChg select_product_changed
        select_uart_or_usb selected_product selected_xpk_ovwrcfg_ini_path SetCargSyncMode(val)
        SetXPKOvwrCfgPath(selected_xpk_ovwrcfg_ini_path) SetXPKPrMgrCfgChg(xpk_prmgrcfg_changed) xpk_prmgrcfg_changed
    """,
    "Vantrel": """
        Corrand CPCArgKVData(pkginfo) CPkgCarriedArg(pkginfo) CPkgCheckResult CPkgExtSyncRec(pkginfo)
        CPkgImageItem(pkginfo) CPkgInfo CPkgToolVersion(pkginfo) CVantrel Halvery LogMgr ModName Quillet Sallow
        Tessary tLogMgr trans(data)
    """,
    "Vantrel.CPCArgKVData": """
        GetMatchResImgTp(img_type) kvdata_valid LoadKVData(kvdata_str) LoadParseKVData(kvdata_str)
        LoadResImgSet(resimg_set_str) reset resident_img_set
    """,
    "Vantrel.CPkgCarriedArg": """
        cfg_stat GetCfgStat GetLoaded GetProdName loaded pkg_sync_mode product_name reset SetCfgStat(val) SetLoaded
        tKVData
    """,
    "Vantrel.CPkgCheckResult": """
        chk_image_dir chk_info_path chk_last_sync_timestr chk_loc_target_str_list chk_sync_bins_str_list chkrst_need
        reset reset_chk_loc_tgt_str reset_chk_sync_bins_str
    """,
    "Vantrel.CPkgExtSyncRec": """
        cfg_stat ChkPkgSyncRec(args) ChkPkgUpdated(args) DumpSyncRecDict(args) GetCfgStat GetLoaded GetTimFormatStr
        last_sync_stat last_sync_time loaded package_hashv package_mtime package_path package_size pkg_extdir reset
        SetCfgStat(val) SetLoaded
    """,
    "Vantrel.CPkgImageItem": """
        addr bindtype ext_img_flag filemsize filename GetAddr GetBindType GetExtImgFlag GetFileMSize GetFileName
        GetFullPath hashv pkginfo reset valid
    """,
    "Vantrel.CPkgInfo": """
        ap_image apnd_resimg_list apnd_resimgs_init apnd_resimgs_reset bl2_image bl_image ChkPToolVerOldOrNewFmt
        cp_image extract_sync_rec get_valid_pkgflx_imgs_num get_valid_xpkgd_imgs_num GetCargCfgStat GetCargLoaded
        GetCargSyncMode GetExtSyncRecCfgStat GetExtSyncRecImgDir GetExtSyncRecLoaded GetPrimLoaded GetPrimXpkLoaded
        GetPToolVerCfgStat GetPToolVerLoaded GetPToolVerNumber pkgcarg pkgflx_img_list pkgflx_img_valid_num
        pkgflx_imgs_init pkgflx_imgs_reset pkgtoolver prim_load_flag prim_load_reset prim_xpk_load_flag reset
        set_valid_pkgflx_imgs_num(valid_num) set_valid_xpkgd_imgs_num(valid_num) SetCargCfgStat(val) SetCargLoaded
        SetCargSyncMode(val) SetExtSyncRecCfgStat(val) SetExtSyncRecLoaded SetPrimLoaded SetPrimXpkLoaded
        SetPToolVerCfgStat(val) SetPToolVerLoaded SetPToolVerNumber(vernum) xpkgd_img_list xpkgd_imgs_init
        xpkgd_imgs_reset xpkgd_imgs_valid_num
    """,
    "Vantrel.CPkgToolVersion": """
        cfg_stat GetCfgStat GetLoaded GetVerNum loaded reset SetCfgStat(val) SetLoaded SetVerNum(vernum) tool_version
    """,
    "Vantrel.CVantrel": """
        AppendChkRstSyncBins(sync_str) AppendChkRstTgtBins(chk_target_str)
        ChkExtStorImgAreaLegal(args, stor_type, lna_addr, maxsz) ChkStorTypeForExtStor(args, stor_type)
        ConvPrimBindToEFIdOnly(prim_bindtype) DumpExtSyncRec(args) ext_tgt_chked extract_update
        GetExtStorImgLNAFrOffst(args, stor_type, offst) GetExtStorImgOffstFrLNA(args, stor_type, lna_addr)
        GetExtUpdated GetLastTmFStr GetRgMdExtTgtChked GetTgtImgAbsFile(regen_full_tgtdir, fname)
        HashStrToByte(strval) LoadApndResImgItem(args, item_n) LoadCarriedArg(pkgcarg_data)
        LoadImageItem(args, item_n) LoadImgPkgFlxItem(args, item_n) LoadXPKGDItem(args, item_n) LogChkRstSyncBins
        LogChkRstTgtBins Pkg2Img(args) pkg_chkresult PkgBackupDictFill(args) PkgChkDrMdSelProdMisMatch(args)
        PkgChkExtOnly(args) PkgChkOneTgtBin(args, imageitem, target_file) PkgChkOnlyDrMdCoherentChk(args)
        PkgChkRdyForPostGen(args) PkgChkRdyForPrSelGen(args) PkgChkRgAndDrRollSup(args) PkgChkRgMdSelProdChged(args)
        PkgChkRstReset PkgChkRuleOldOrNew(args, log_on) PkgChkSelProdNotFinded(args) PkgChkSelProdSup(args)
        PkgChkSelPrStorOvwrSup(args) PkgChkTgtBinsDrMd(args) PkgChkTgtBinsRgMd(args) PkgChkTgtBinsXPK(args)
        PkgChkTgtPkgFlxsRgMd(args) PkgChkTgtResImgRgMd(args) PkgChkTgtXPKAllBins(args) PkgClrPrGenCfgMask(args)
        PkgDrMdPostExtNeeded(args) PkgDrRollMdDumpRec(args) PkgDrRollMdGenBkupCfg(args) PkgDrRollMdGenData(args)
        PkgDrRollMdGenStateCfg(args) PkgDrRollMdGenStorCfg(args) PkgDrRollMdSync(args) PkgExtRgMdChkTgt(args)
        PkgExtRgMdDumpRec(args) PkgExtRgMdSync(args) PkgGenTgtSyncRecFile(args, src_file, target_file)
        PkgGetDumpExtNeed(args) PkgGetExtImgPath(args, img) PkgGetSelRgFullTgtDir(args, selected_product)
        PkgImgTgtDrMdChk(args) PkgImgTgtRgMdChk(args) PkgIncDumpExtNeed(args) pkginfo PkgInfoReset
        PkgInICfgRegenNeeded(args) PkgLoadCargInfo(args) PkgLoadExtSyncRec(args) PkgLoadPrimInfo(args)
        PkgLoadPrimXPKGOnly(args) PkgLoadToolVerInfo(args) PkgNeedCmpBnAddrDrMd(args) PkgNeedCmpBnSizeDrMd(args)
        PkgPostExtDrawMode(args) PkgPostExtDrawRollMd(args) PkgPostExtDrRollProc(args) PkgPostExtLoad(args)
        PkgPostExtRegenMode(args) PkgPostExtRgMdProc(args) PkgPreExtDrMdCoherentChk PkgPreExtNeeded(args)
        PkgPreExtProc(args) PkgPreExtract(args) PkgPreExtractLoad(args) PkgProdSelFlow(args) PkgProdSelGen(args)
        PkgProdSelLoad(args) PkgPrSelGenData(args) PkgPrSelGenExtLoad(args) PkgPrSelGenExtNeeded(args)
        PkgPrSelGenProdCfg(args) PkgPrSelGenXPKDPRM(args) PkgPrSelGenXPKNeed(args) PkgResetDumpExtNeed(args)
        PkgRgApndResBinAndCfg(args) PkgRgBinAndCfg(args) PkgRgMdPostExtNeeded(args, tRgMdSynCtl)
        PkgRgMdRegenData(args) PkgRgPkgFlexsBinAndCfg(args) PkgRgRegenBkupCfg(args) PkgRgRegenStateCfg(args)
        PkgRgRESBinAndCfg(args, section_x) PkgRgSelProdCfg(args) PkgRgStorageCfg(args) PkgSetPostGenCfgPhase(args)
        PkgSetPrGenCfgMasked(args) PkgSetPrGenCfgPhase(args) PkgSyncBinsDrMdCoherentChk(args)
        PkgSyncBurnBinsDrMd(args) PkgSyncBurnBinsRgMd(args) PkgSyncBurnPkgFlxsRgMd(args) PkgSyncBurnResImgRgMd(args)
        PkgSyncOneBin(args, src_file, target_file) PkgSyncXPGDCmnMd(args) PkgSyncXPKGDLpCmn(args)
        PkgTgtSyncRecFileReset PkgTgtSyncRecFileStart(args, target_file) PkgXPKTgtCmnMdChk(args) ResetChkRstSyncBins
        ResetExtUpdated ResetRgMdExtTgtChked SetChkRstInfoPath(chk_info_path) SetChkRstLstSynTm SetChkRstNeed(val)
        SetExtUpdated(val) SetRgMdExtTgtChked(val) syncrec_file_start
    """,
    "Vantrel.LogMgr": "AddMod(name) loadconfig ModLog(name)",
    "Pellamy": """
        ChipFuseMod(chip_name) ChkConvClusterBaseKey(cluster_name) ChkConvRptTpKey(key_name_str) ClusterItem
        CONST_FIELD_TP_NORM_STR CONST_FIELD_TP_REPEAT_STR FuseField FuseTgtBurningInfo GetDefaultChipSetsDir
        GetKeyNormOrRptTp(key_name_str) GetPyExeScriptDir
    """,
    "Pellamy.ChipFuseMod": """
        BindClusterRptField chip_name cluster_efuse_def_dict GetBurnTgtDict GetSecDldEnNeedBurn
        LoadClusterItem(cur_cluster_name, cur_cluster_item_dict)
        LoadFieldItem(cur_efuse_item_kname, cur_field_item_dict)
        LoadFieldItemCmn(cur_efuse_item_kname, cur_field_item_dict) LoadFuseEqpmt
        LoadNormTpFieldItem(cur_efuse_item_kname, cur_field_item_dict)
        LoadRptTpFieldItem(cur_efuse_item_kname, cur_field_item_dict) norm_efuse_def_dict
        PutClusterNVPair(efuse_cluster_def_name, efuse_val_str)
        PutClusterRptTpNVPair(efuse_cluster_def_name, efuse_val_str)
        PutFieldNV2BurnTgt(field_item, casted_efuse_name, efuse_val_str) PutNormNVPair(efuse_name, efuse_val_str)
        PutOneFuseNVPair(efuse_name, efuse_val_str) PutRptNVPair(efuse_name_rpt, efuse_val_str) repeat_efuse_def_dict
        show_burn_dict tPubKeySet TstDisJointPubKSet(test_set)
    """,
    "Pellamy.ClusterItem": """
        cluster_field_cnt cluster_field_list cluster_field_type_str cluster_name GetClusterFieldList
        GetClusterFieldTp SetClusterFieldCnt(cluster_field_cnt) SetClusterFieldList(cluster_field_list)
        SetClusterFieldTpRepeat SetClusterName(name)
    """,
    "Pellamy.FuseField": """
        bit_abs_pos bit_len ChkConvertValArg(efuse_val_str) ChkFieldTpFuseNmMatch(casted_efuse_name)
        cluster_owner_name field_efuse_name field_type_str GetAbsBitPos GetBitsLen GetClusterOwnerNm GetFieldType
        GetValMatchBoolType GetValMatchBytesType SetClusterOwnerNm(cluster_owner_name) SetFieldTpNorm
        SetFieldTpRepeat SetFiledFuseName(field_efuse_name) val_type
    """,
    "Pellamy.FuseTgtBurningInfo": """
        AddBurnBit(bit_abs_pos, bit_val) AddBurnBytes(bit_abs_pos, bit_len, bytes_val) burning_dict
        GetBitNeedBurn(bit_abs_pos) GetBurningDict
    """,
    "Torvane": """
        __version__ AgDownloadStatus AgNotDownloadStatus appended_resimg_list arg_auto_int(x) arg_pkg_path_val
        BoardStatusNotReset BoardStatusReset CatchedChipInfo(tLineParent) cfgtoxml(args)
        CheckComFiltered(hwid, filter_flags, filter_explicitcom_list) CheckEmbHwidListFiltered(hwid, HwidList)
        CheckOptStorCpFlashSup(args) ChkComCustFiltered(hwid, filter_flags, tFilterInfoClass)
        ChkConfParaChgForbid(args) ChkTermMdSupFrCmdArg(args, TermMdNum) ComFilterInfoClass DldInfoClass do_main
        efusegen(args) FatalError FindCom(args) FlashBl1SecDldCtx(tLineParent) FlashLineOne FlashOperation(ModName)
        FlashSecCtlCtx(tLineParent) fleximglist genimghd(args) genkey(args) genkeycsrc(args)
        GetApndResImgInfoByType(imgtype) GetBatchDLDTotalSize(lineid) GetComFilterExpltList(args)
        GetComFilterFlags(args) GetCopyFromCmdArgs(args, cmdargs) GetCopyFromLdCallArgs(args, cmdargs)
        GetCopyFromPLArgs GetCopyFrTermMdCmdArgs(args, cmdargs) GetCopyToLoadParaCmdArgs(args, cmdargs)
        GetDLDInfo(lineid, args) GetDLDProcSize(lineid) GetDLDTotalSize(lineid) GetFlexIdxByImgInfo(imginfo)
        GetFlexImgInfoByIdx(idx) GetFlexImgInfoByType(imgtype) GetGLImgInfoByType(imgtype)
        GetGlobalImgDldInfo(args, tdldinfo) GetIdxByImgInfo(imginfo) GetImgInfoByIdx(idx) GetImgInfoByType(imgtype)
        GetLineATResetRsp(lineid) GetLineDetStat(lineid) GetLineDldErrV(lineid, idx) GetLineDldStat(lineid, idx)
        GetOptStorSup(args, cmdargs) GetPkgflxImgInfoByIdx(idx) GetPkgflxImgInfoByType(imgtype) GetProductLine
        GetPrRunTmCtlPara(args, tPrRunTmCtlPara) HarlockMgr imgidx_ag imgidx_bl imgidx_bl_2 imgidx_cp_sys imgidx_sys
        imglist InitLdAPSpecImgInfo(args, tInitLoadData) InitLdCPSpecImgInfo(args, tInitLoadData)
        InitLdFlhSpecImgInfo(args, tInitLoadData) InitLdMUIAsynCompare(args, tInitLoadData)
        InitLdMuluiAsynCmp(args, tInitLoadData) InitLdOnceImgInfo(args, tInitLoadData)
        InitLdOnceImgProc(args, tInitLoadData) InitLoadDataClass InitLoadImgInfo(args) InitPkgInfoForImg(args)
        IsEmbedCom(hwid) IsExplicitCom(hwid, filter_explicitcom_list) IsExternCom(hwid) IsLoadedParaChange(args)
        LdCallParaClass lib_build_info lib_rev_info LineControl(parent) list_com LoadParaToArgs(args)
        LoadParaToArgs_MuluiAsynLoad(args) ModName pkgflag pkgflximglist plist PreLoadConstPara(args) ProductLine
        PrRunTmCtlParaCls QueryAgDldClass RegenCfgFile(args) Rst2DldInfoClass SetTopCfgFile(cfgfile) show_svn_version
        StringToInt(strVar) TestLog(ModName, lineno) tGlobalLock tLogMgr TopThreadMsg(ModName, id) tProductLine
        trans(s) version(args) WrapCallCtxClass WrapCallDiverseCtxBase WrapCallMain(cmdargs) WrapClDvsChipInfoCtx
        WrapClDvsPreSecDldEnVerifyCtx
    """,
    "Torvane.ChipIdEnumCls": "ChipId_305M2_V0 ChipId_305M2_V1 ChipId_305M2_V2",
    "Torvane.ComFilterInfoClass": """
        embedusb_hwid_list filter_embedusb filter_explicitcom_list filter_externcom GetEmbUsbHwidList
        GetFilterExplictComList reset
    """,
    "Torvane.FatalError": "WithResult(message, result)",
    "Torvane.FlashOperation": """
        AgDownloadStatusVar AgNewDldSucFdBkRomVerInt AssSndPortCmdRspStr ATResetRspStr BootAssSndPortCfgOpen(args)
        BootAssSndPortCmdRspCheck(args) BootAssSndPortProc(args) BootATResetCfgBaudClose(args)
        BootATResetCfgBaudOpen(args) BootATResetResponseCheck(args) BootDetATResetSel(args)
        BootSyncDetLoop(args, LoopCnt) BootSyncDetSelProc(args) Burn(args) BurnAg(args) BurnOne(args)
        CallChildImageLock CallChildImageUnLock ChkBl1LastNegoRspSecMd ChkBl1SecDldCfgSup ChkBl1SecDldLastNegoSuc
        ChkExtStorLocatedImg(args) CliSecCtlStat ClrCurAgNewDldSucAndRV CurAgNewDldAndSuc DetectTrySync(args)
        DldBurnApFlhSpecIMGS(args) DldBurnApndedResImgOne(args, imginfo) DldBurnApndedResImgs(args)
        DldBurnCpFlhSpecIMGS(args) DldBurnFlashSpecIMGS(args) DldBurnFlxChocOne(args) DoQueryAgDld(args, tQueryAgDld)
        DoRst2DldBootProc(args) DownldBurnExtImgOne(args) DownloadAgent(args) DownloadBurn(args)
        DownloadBurnOne(args) EfuseBurn(args) EfuseDump(args) EFuseRawBitsBurn(args) EFuseRawBitsRead(args)
        EfuseRead(args) ExecRunTmCfg(args) ExtFlhErase(args) ExtStorRead(args) FetchChipID(args)
        FetchCIdLpcCall(args, tLPCMiscFetchCtx) FetchFbDevVer(args) FlashErase(args)
        FlashOpResetBoard(args, ser, way) FlashUUIDRd(args) GeBl1tLPCSecCIDV GetAgDownloadStatus GetBl1LPCNonNegoCIDV
        GetBl1LPCNonNegoNCIDV GetBl1LPCSecNCIDV GetCliFlag(args) GetCliSecCtlLoadStat GetCliSkipConnect(args)
        GetCurAgNewDldSucAndRV GetDetectPara GetDldMgrLastErr GetLPCTryRecover(args) IdleSyncDetect(args) ImageLock
        ImageUnLock IsLegalAPImage(args) IsLegalCPImage(args) LoadGetCliSecCtlNeed(args) LogSerClose(args, msgstr)
        LogSerOpen(args, msgstr) LPCSyncDetect(args) MemRead(args) MemWrite(args) MulDlDUpdBurnAgRslt(args)
        PreChkFlxChocChipId(args) PreErsBurnSecCtl(args) RecWrapCallStepInfo(args, step_info_str) ResetCliSecCtlStat
        ResetDldStat Rst2DldBootSelProc(args) SecCltGetPubKFrBLImg(args, is224) SecCtlAssPubKeyStubTest
        SecCtlVerifyAgImgHash(args, is224) SecCtlVerifyAgImgSign(args, is224, pubkey_bytes)
        SecCtlVerifyAPCPImgHash(args, is224) SecCtlVerifyAPCPImgSign(args, is224, pubkey_bytes)
        SecCtlVerifyBLImgHash(args, is224) SecCtlVerifyBLImgSign(args, is224, pubkey_bytes)
        SecCtlVerifyOnePkgflxImg(args, is224, pkgflx_imginfo, pubkey_bytes)
        SecCtlVerifyPkgflxSecImg(args, is224, cur_pkgflxsec_bindtp_prefix, pubkey_bytes) SetAgDownloadStatus(stat)
        SetBl1ConnPeerInstType(ConnPeerInstTp) SetCliSecCtlLoadStat SetCliSecCtlProcStat
        SetCurAgNewDldSucAndRV(CurAgNewDldAndSuc, AgNewDldSucFdBkRomVerInt) SetTermMode(args) SysReset(args)
        tBl1SecDldCtx tBootDetMgr tCatchedChipInfo tDLDMgr tLineControl tLPCMgr
        TryAgDldOrSync(args, dld_sync_mux_sel) TryCliAgNewDldSecCtl(args) TryConnect(args) tSecCtlCtx
        TurnBl1SecDld(args) UpdateRomVComFlag(args, ser) UpdateStatAfterReset UpdateWrapCallRsp(args, rspstr)
        WCDvsChipInfoProc(args, tWCDvsChipInfoCtx) WCDvsPreSecDldEnVerifyProc(args, tWCDvsSecAgVerifyCtx)
        WCLFuseRawBitsBurn(args) WCLFuseRawBitsRead(args) WCLTryChkChocFlxChipId(args) WrapCallDiverseProcMgr(args)
    """,
    "Torvane.GlobalLockType": "acquire(blocking, timeout) release",
    "Torvane.InitLoadDataClass": "appended_resimg_list CmpImgIdx imgidx_cp_sys imglist",
    "Torvane.LineLPCManage": LPC_NAMES,
    "Torvane.ProductLine": """
        _INSTANCE args ChkPkgImg(args) CreateOneLine(LineId) FindLineById(LineId) FlashLineList GetBusyLineSet
        GetGlbImgDldInfo(args) GetLineBatchDldTotalSize(lineid) GetLineById(LineId) GetLineDldInfo(lineid, args)
        GetLineDldProcSize(lineid) GetLineDldTotalSize(lineid) GetLineStat(tLine) GetPLStat ImageLock ImageUnLock
        IsLineBusy(tLine) IsLineExist(LineId) Pkg2Img(args) PLLock PLUnLock ResetDldStat ResetDldStatIdleLines
        SetLineEnd(tLine) SetLineStart(tLine) Stat tImageLock tPLLock TryLockLine(tLine) TryLockLineFunc(tLine)
        tVantrel UnLockLine(tLine) UnLockLineFunc(tLine)
    """,
    "Torvane.TopThreadMsg": "log(msg) logDebug(msg) logError(msg) logWarn(msg) strid",
}

for _owner in ("Osmund", "Torvane"):
    for _cls in ("BoardCtlParaCls", "ChipCtlParaCls", "ExtFlhDldCtlIECls", "PrRunTmCtlParaCls"):
        NAMES[f"{_owner}.{_cls}"] = NAMES[f"Ferrit.{_cls}"]
