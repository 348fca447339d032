from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph


def test_cache_stores_result_objects_by_name_pair():
    g = SimpleTransformationGraph(max_feature_generate_one_node=3)
    assert g.max_feature_generate_one_node == 3 and g.multiprocessing is False
    assert not g.fcache_contains_key("is_positive", "a")
    marker = object()
    g.add_to_fc_cache("is_positive", "a", marker)
    assert g.fcache_contains_key("is_positive", "a")
    assert g.does_col_satisfy_fc("is_positive", "a") is marker
    assert not g.fcache_contains_key("is_positive", "b")
